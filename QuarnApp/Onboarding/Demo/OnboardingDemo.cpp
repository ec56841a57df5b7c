/*
 * Holds the demo's scenes as a fixed table of texts, rows and previews, built at the first call of
 * `DemoScene::all` and shared from then on. Small helpers turn the literals into rows, facts and
 * scenes and give each a fresh id. Nothing is searched or read from disk: a scene's query and its
 * results match only because they are written to. The remaining functions answer questions about a
 * scene or map a tint to its colour.
 */
#include "QuarnApp/Onboarding/Demo/OnboardingDemo.hpp"

#include <algorithm>

namespace quarn {

namespace {

// The id is new at each call, so two rows with the same texts still differ. The values go in by
// position and must follow the order of DemoRow's members. The literals hold characters beyond
// ASCII, such as "·" and "ü", hence fromUtf8.
DemoRow row(const char* symbol, DemoTint tint, const char* title, const char* subtitle, const char* badge,
            std::optional<DemoPreview> preview = std::nullopt) {
    return {QUuid::createUuid(),        QString::fromUtf8(symbol),   tint, QString::fromUtf8(title),
            QString::fromUtf8(subtitle), QString::fromUtf8(badge), std::move(preview)};
}

DemoFact fact(const char* label, const char* value) {
    return {QUuid::createUuid(), QString::fromUtf8(label), QString::fromUtf8(value)};
}

// The `std::nullopt` in fourth place is the text for a missing image model, which `buildTable`
// sets afterwards on the one scene that has it.
DemoScene scene(const char* lesson, const char* detail, const char* query, QStringList chips,
                std::vector<DemoRow> rows, std::optional<DemoScene::ScopeSwitch> afterScopeSwitch = std::nullopt) {
    return {QUuid::createUuid(), QString::fromUtf8(lesson), QString::fromUtf8(detail),      std::nullopt,
            QString::fromUtf8(query), std::move(chips),     std::move(rows), std::move(afterScopeSwitch)};
}

// The order of the calls is the order of the scenes. In the subtitles, " · " is more than
// decoration: DemoResultRow::fittedSubtitle takes what precedes the first one as the folder, so a
// new row needs it with a single space on either side.
std::vector<DemoScene> buildTable() {
    using enum DemoTint;
    std::vector<DemoScene> scenes;
    scenes.push_back(scene(
        "Ask in your own words",
        "Describe what you remember. Every file is searched by what is written inside it — including scans and "
        "photos of paper.",
        "the lease for my apartment", {},
        {row("doc.fill", red, "Mietvertrag_Wohnung.pdf", "~/Documents/Flat · …Mietbeginn ist der 1. Oktober…", "pdf"),
         row("doc.text.fill", blue, "Signed lease copy.docx", "~/Documents · …the tenant agrees to a deposit of…",
             "text"),
         row("text.viewfinder", purple, "IMG_2841.HEIC",
             "~/Desktop · scanned page · …Kündigungsfrist drei Monate…", "ocr")}));
    scenes.push_back(scene(
        "Find photos",
        "Every picture is described in a sentence by a model running on this computer, then searched like any "
        "other text.",
        "dog with a backpack", {},
        {row("photo.fill", pink, "IMG_0431.HEIC", "~/Pictures · a dog wearing a red backpack on a forest trail",
             "image"),
         row("photo.fill", orange, "hike-october.jpg", "~/Pictures/Trips · two hikers and a dog carrying panniers",
             "image"),
         row("photo.on.rectangle", teal, "Screenshot 2026-03-12.png",
             "~/Desktop · a shop page showing a dog backpack carrier", "image")}));
    // Without the image model nothing describes a picture: only the text in it is searched.
    scenes.back().detailWithoutImageModel = QString::fromUtf8(
        "For now, pictures are found by the text in them. Once the image model is downloaded (Setup Assistant… in "
        "the tray menu), each one is also described in a sentence and searched by what it shows.");
    // The previews are made ahead of the scene and copied into its rows. Name and facts repeat
    // what the row says, so a change to a file's name belongs in both places. Without a caption
    // the preview panel closes the gap, as here and for the spreadsheet.
    const DemoPreview quote{DemoPreview::Page{9}, "Offerte_Kuechenumbau.pdf", std::nullopt,
                            {fact("Kind", "PDF document"), fact("Size", "A4 · 4 pages"),
                             fact("Modified", "14 March 2026"), fact("Detected", "quote")}};
    // Tint and symbol are the same as in this picture's row below.
    const DemoPreview photo{DemoPreview::Photo{orange, "photo.fill"}, "IMG_3320.HEIC",
                            "a kitchen with an unfinished counter and a stack of tiles against the wall",
                            {fact("Kind", "HEIC image"), fact("Size", "4032 × 3024"), fact("Modified", "2 April 2026")}};
    const DemoPreview costs{DemoPreview::Spreadsheet{}, "renovation-costs.xlsx", std::nullopt,
                            {fact("Kind", "Excel workbook"), fact("On disk", "48 KB"),
                             fact("Modified", "22 April 2026"), fact("Detected", "budget")}};
    // The only scene whose rows carry previews, and so the only one for which `hasPreviews` is
    // true.
    scenes.push_back(scene(
        "See inside",
        "Move through the results with the arrow keys. Each one previews beside the panel — the page itself, and "
        "what Quarn worked out about it.",
        "kitchen renovation", {},
        {row("doc.fill", red, "Offerte_Kuechenumbau.pdf", "~/Documents/Home · …Demontage der bestehenden Küche…",
             "pdf", quote),
         row("photo.fill", orange, "IMG_3320.HEIC", "~/Pictures · a kitchen mid-renovation with tiles stacked…",
             "image", photo),
         row("tablecells.fill", green, "renovation-costs.xlsx", "~/Documents/Home · …Total CHF 18'400…", "sheet",
             costs)}));
    // Two sets of results for one query: the scene's own two rows, without source files, and the
    // three source files inside the ScopeSwitch. `hasPreviews` looks at the first set only, so a
    // preview given to a row of the second would not count.
    scenes.push_back(scene(
        "Search your code",
        "Source files are hidden by default — on a developer's disk they would drown everything else. Press "
        "Ctrl+Tab to search them, and Ctrl+Tab again to come back.",
        "streak sheet", {},
        {row("photo.fill", pink, "Streak.svg", "~/Documents/Design/assets · a flame badge with a day counter", "image"),
         row("doc.text.fill", blue, "release-notes-march.md",
             "~/Documents/Notes · …the streak sheet now opens from the…", "text")},
        DemoScene::ScopeSwitch{
            {"code"},
            {row("doc.fill", red, "DashboardStreakSheet.tsx",
                 "~/…/apps/mobile-app/components · component dashboard streak sheet", "declares"),
             row("doc.fill", cyan, "useStreakStats.ts", "~/…/hooks · hook use streak stats", "declares"),
             row("doc.fill", green, "streaks.ts",
                 "~/…/session-tracking/statistics · function compute current streak", "declares")}}));
    // The chips are written by hand, not derived from the query: "type:pdf" appears as "pdf" and
    // "in:downloads" as "in downloads". All three rows are PDFs in ~/Downloads, and a row added
    // here has to satisfy both filters too.
    scenes.push_back(scene(
        "Filters",
        "Add a filter when you already know the shape of what you are after. Source files inside repositories are "
        "hidden until you ask for them — press Ctrl+Tab for those.",
        "invoice type:pdf in:downloads", {"pdf", "in downloads"},
        {row("doc.fill", red, "Rechnung_2026_04.pdf", "~/Downloads · …Gesamtbetrag CHF 1'240.00…", "pdf"),
         row("doc.fill", red, "invoice-march.pdf", "~/Downloads · …payable within 30 days of receipt…", "pdf"),
         row("doc.fill", red, "SBB_Rechnung_Q1.pdf", "~/Downloads · …Fahrausweis 1. Klasse, Halbtax…", "pdf")}));
    return scenes;
}

}  // namespace

// Fixed colours, independent of the palette. There is no default case, so compilers that check
// switches can point out an enumerator left out; the return after the switch covers such a value
// with the same colour as blue.
QColor demoTintColour(DemoTint tint) {
    switch (tint) {
        case DemoTint::red: return QColor(255, 59, 48);
        case DemoTint::blue: return QColor(0, 122, 255);
        case DemoTint::purple: return QColor(175, 82, 222);
        case DemoTint::pink: return QColor(255, 45, 85);
        case DemoTint::orange: return QColor(255, 149, 0);
        case DemoTint::teal: return QColor(48, 176, 199);
        case DemoTint::green: return QColor(52, 199, 89);
        case DemoTint::cyan: return QColor(50, 173, 230);
    }
    return QColor(0, 122, 255);
}

// False for a scene without rows.
bool DemoScene::hasPreviews() const {
    return std::any_of(rows.begin(), rows.end(), [](const DemoRow& r) { return r.preview.has_value(); });
}

// Gives a reference into the scene itself, not a copy, so it is valid only as long as the scene
// is. The other text is used only when the model is missing and the scene has one; otherwise
// `detail` serves in both cases.
const QString& DemoScene::explanation(bool imageModelHere) const {
    return !imageModelHere && detailWithoutImageModel ? *detailWithoutImageModel : detail;
}

// Built once, at the first call, and kept until the program ends: references into it stay valid,
// and the ids stay the same throughout a run but differ in the next.
const std::vector<DemoScene>& DemoScene::all() {
    static const std::vector<DemoScene> table = buildTable();
    return table;
}

}  // namespace quarn
