// The randomised stage against a real model and panel controller (the panel
// never shown), over a service that answers at once.
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "QuarnApp/Panel/OverlayController.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/SelfCheck/InteractionChecks.hpp"
#include "desktop/FakeWorkspace.hpp"
#include "../Panel/AnsweringService.hpp"

namespace quarn {
namespace {

struct StageRun {
    test::AnsweringService service;
    std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
    SearchModel model{service, {.workspace = workspace, .sleep = test::noWait}};
    OverlayController overlay{model, {.workspace = workspace, .warmEmbedder = [] {}}};
    QStringList lines;

    QStringList run(const QString& query) {
        service.answer.results = test::sampleResults(4);
        QCoro::waitFor(SelfCheck::runInteractionChecks(
            model, overlay, query,
            [this](bool passed, const QString& label, const QString& detail) {
                lines.append(CheckRecorder::line(passed, label, detail));
            }));
        return lines;
    }
};

TEST(SelfCheckInteractions, TypedRunsOfTheQueryAgreeAndTheRoundsStayInSync) {
    StageRun stage;
    const QStringList lines = stage.run("garden");
    ASSERT_EQ(lines.size(), 2);
    // The panel was never shown, so nothing was drawn and no preview holds a
    // file: every round with a selection disagrees with the preview.
    EXPECT_TRUE(lines[0].startsWith("FAIL  24 randomised interactions stay in sync  \u2014 ")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "PASS  10 typed runs of \"garden\" agree  \u2014 result counts [4, 4, 4, 4, 4, 4, 4, 4, 4, 4]");
    EXPECT_EQ(stage.service.queries.count("garden"), 10);
}

TEST(SelfCheckInteractions, AQueryTooLongToTypeFailsAtOnce) {
    StageRun stage;
    const QStringList lines = stage.run(QString(10'000, u'a'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith("FAIL  10 typed runs of \"aaaa"));
    EXPECT_TRUE(lines[1].endsWith("agree  \u2014 the query is too long to type: 10000 characters, at most 256"));
    // Not one character was typed (that would take 75 minutes): no query of
    // it reached the service, only the rounds' own.
    for (const QString& query : stage.service.queries) EXPECT_FALSE(query.startsWith(u'a')) << query.left(20).toStdString();
}

}  // namespace
}  // namespace quarn
