/*
 * Holds the scripted scenes from DemoScene::all() against literal tables: texts, row and chip
 * counts, preview facts, ids and tint colours. Scenes and rows are picked by position, so the
 * order of the list is itself under test, and a scene moved or inserted breaks the tests that
 * index it. The tests keep no state between them and read the same list by reference. Loops over a
 * table name the failing entry through SCOPED_TRACE.
 */
#include "QuarnApp/Onboarding/Demo/OnboardingDemo.hpp"

#include <QSet>
#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(OnboardingDemo, TheFiveLessonsInOrderWithTheirRowsAndChips) {
    struct Row {
        const char* lesson;
        const char* query;
        std::size_t rows;
        QStringList chips;
        bool scopeSwitch;
    };
    const Row expected[] = {
        {"Ask in your own words", "the lease for my apartment", 3, {}, false},
        {"Find photos", "dog with a backpack", 3, {}, false},
        {"See inside", "kitchen renovation", 3, {}, false},
        {"Search your code", "streak sheet", 2, {}, true},
        {"Filters", "invoice type:pdf in:downloads", 3, {"pdf", "in downloads"}, false},
    };
    const std::vector<DemoScene>& scenes = DemoScene::all();
    // Asserted rather than expected, because the loop uses one index for both lists and later
    // lines read scenes 1, 3 and 4 directly.
    ASSERT_EQ(scenes.size(), std::size(expected));
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        SCOPED_TRACE(expected[i].lesson);
        EXPECT_EQ(scenes[i].lesson, QString::fromUtf8(expected[i].lesson));
        EXPECT_EQ(scenes[i].query, QString::fromUtf8(expected[i].query));
        EXPECT_EQ(scenes[i].rows.size(), expected[i].rows);
        EXPECT_EQ(scenes[i].chips, expected[i].chips);
        EXPECT_EQ(scenes[i].afterScopeSwitch.has_value(), expected[i].scopeSwitch);
        // True for the third scene alone; the other four must report no previews.
        EXPECT_EQ(scenes[i].hasPreviews(), i == 2);
        EXPECT_FALSE(scenes[i].detail.isEmpty());
        EXPECT_FALSE(scenes[i].rows.empty());
        if (scenes[i].afterScopeSwitch) {
            EXPECT_FALSE(scenes[i].afterScopeSwitch->rows.empty());
        }
    }
    // Before the switch this scene has two rows and no chips; after it, three rows and the one
    // chip.
    const DemoScene::ScopeSwitch& code = *scenes[3].afterScopeSwitch;
    EXPECT_EQ(code.chips, QStringList{"code"});
    ASSERT_EQ(code.rows.size(), 3u);
    EXPECT_EQ(code.rows[0].title, "DashboardStreakSheet.tsx");
    EXPECT_EQ(code.rows[2].badge, "declares");
    // The texts that would name another platform's keys and machine.
    EXPECT_TRUE(scenes[1].detail.contains("a model running on this computer,"));
    // Only the closing words are fixed, so the text before them may change freely.
    EXPECT_TRUE(scenes[3].detail.endsWith("Press Ctrl+Tab to search them, and Ctrl+Tab again to come back."));
    EXPECT_TRUE(scenes[4].detail.endsWith("press Ctrl+Tab for those."));
}

TEST(OnboardingDemo, SeeInsideHasThreePreviewsWithTheirFactsInOrder) {
    const DemoScene& scene = DemoScene::all()[2];
    using Facts = std::vector<std::pair<QString, QString>>;
    // One list per row. The labels are not uniform: the image has no "Detected" fact, and the
    // workbook has "On disk" where the others have "Size".
    const Facts expected[] = {
        {{"Kind", "PDF document"}, {"Size", "A4 · 4 pages"}, {"Modified", "14 March 2026"}, {"Detected", "quote"}},
        {{"Kind", "HEIC image"}, {"Size", "4032 × 3024"}, {"Modified", "2 April 2026"}},
        {{"Kind", "Excel workbook"}, {"On disk", "48 KB"}, {"Modified", "22 April 2026"}, {"Detected", "budget"}},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(scene.rows[i].preview);
        const DemoPreview& preview = *scene.rows[i].preview;
        EXPECT_EQ(preview.name, scene.rows[i].title);
        Facts facts;
        // Copied into plain pairs so that label, value and order are compared, while the id that
        // each fact also carries stays out.
        for (const DemoFact& fact : preview.facts) facts.emplace_back(fact.label, fact.value);
        EXPECT_EQ(facts, expected[i]);
    }
    // std::get throws when the art is of another kind, so this line checks the kind as well.
    const auto& page = std::get<DemoPreview::Page>(scene.rows[0].preview->art);
    EXPECT_EQ(page.lines, 9);
    const auto& photo = std::get<DemoPreview::Photo>(scene.rows[1].preview->art);
    EXPECT_EQ(photo.tint, DemoTint::orange);
    EXPECT_EQ(photo.symbol, "photo.fill");
    EXPECT_EQ(scene.rows[1].preview->caption,
              "a kitchen with an unfinished counter and a stack of tiles against the wall");
    EXPECT_TRUE(std::holds_alternative<DemoPreview::Spreadsheet>(scene.rows[2].preview->art));
    EXPECT_FALSE(scene.rows[2].preview->caption);
}

TEST(OnboardingDemo, IdsAreUniqueAndStableForTheProcess) {
    QSet<QUuid> ids;
    std::size_t count = 0;
    // The set drops a repeated id but the counter does not, so one duplicate leaves the set
    // smaller than the count.
    const auto take = [&](const QUuid& id) {
        EXPECT_FALSE(id.isNull());
        ids.insert(id);
        ++count;
    };
    for (const DemoScene& scene : DemoScene::all()) {
        take(scene.id);
        // A copy, because the rows shown after the switch are appended to it and the scene is
        // const.
        auto rows = scene.rows;
        if (scene.afterScopeSwitch) rows.insert(rows.end(), scene.afterScopeSwitch->rows.begin(), scene.afterScopeSwitch->rows.end());
        for (const DemoRow& row : rows) {
            take(row.id);
            if (row.preview)
                for (const DemoFact& fact : row.preview->facts) take(fact.id);
        }
    }
    EXPECT_EQ(static_cast<std::size_t>(ids.size()), count);
    // The same address twice means the list is not rebuilt per call, which is what keeps the ids
    // stable.
    EXPECT_EQ(&DemoScene::all(), &DemoScene::all());
    EXPECT_EQ(DemoScene::all()[0].id, DemoScene::all()[0].id);
    // Each named tint is a colour of its own.
    QSet<QRgb> colours;
    for (const DemoTint tint : {DemoTint::red, DemoTint::blue, DemoTint::purple, DemoTint::pink, DemoTint::orange,
                                DemoTint::teal, DemoTint::green, DemoTint::cyan})
        colours.insert(demoTintColour(tint).rgb());
    EXPECT_EQ(colours.size(), 8);
}

}  // namespace
}  // namespace quarn
