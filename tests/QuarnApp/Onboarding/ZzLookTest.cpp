/*
 * Walks the onboarding view through its pages and saves a picture of each under /tmp to be looked
 * at; it compares nothing itself.
 */
#include <gtest/gtest.h>
#include <QTest>
#include "OnboardingFixture.hpp"
#include "QuarnApp/Onboarding/OnboardingView.hpp"
#include "desktop/FakeReduceMotion.hpp"
namespace quarn {
TEST(ZzLook, Pages) {
    test::OnboardingFixture f;
    f.offers = {{f.folder("Desktop"), true}, {f.folder("Documents"), true}, {f.folder("Downloads"), true}, {f.folder("Pictures"), false}};
    f.desk->answers[f.offers[1].path] = false;
    f.chooser.chosen = {QString::fromStdString(f.folder("Projects/Quarn").native())};
    f.make();
    f.model->addFolder();
    // Setting STILL to anything, even to nothing, turns reduced motion on.
    test::FakeReduceMotion rm(std::getenv("STILL") != nullptr);
    OnboardingView view(*f.model, &rm);
    view.resize(780, 660);
    view.show();
    QTest::qWait(300);
    view.grab().save("/tmp/i35-welcome.png");
    f.model->go(OnboardingModel::Step::folders);
    f.model->continueFromFolders();
    // A short wait, to catch the page while access is still being requested.
    QTest::qWait(50);
    view.grab().save("/tmp/i35-checking.png");
    // The folders picture needs the requests to be over; the wait after it gives the view time to
    // settle.
    test::runUntil([&] { return !f.model->isRequestingAccess(); });
    QTest::qWait(600);
    view.grab().save("/tmp/i35-folders.png");
    f.model->go(OnboardingModel::Step::ready);
    QTest::qWait(600);
    view.grab().save("/tmp/i35-ready.png");
    f.model->go(OnboardingModel::Step::learn);
    // Sets the stage directly, so the page shows indexing progress without a real run.
    f.model->setStage(SetupStages::Indexing{"Documents", 1204, 5310, 1, 3});
    QTest::qWait(600);
    view.grab().save("/tmp/i35-learn.png");
}
}
