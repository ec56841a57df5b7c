// The in-memory fakes of tests/desktop/ that the application's tests use in
// place of the services: each behaves as the contract of its service says.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "desktop/DesktopSession.hpp"
#include "desktop/FakeClipboard.hpp"
#include "desktop/FakeFolderChooser.hpp"
#include "desktop/FakeLoginItem.hpp"
#include "desktop/FakeNotifications.hpp"
#include "desktop/FakeReduceMotion.hpp"
#include "desktop/FakeWorkspace.hpp"

namespace quarn {
namespace {

// Three calls, one signal: the first false equals the initial state, the first true is a change,
// and the second true repeats it.
TEST(FakeServices, ReduceMotionTellsOnlyChanges) {
    test::FakeReduceMotion reduceMotion;
    QSignalSpy changes(&reduceMotion, &ReduceMotion::changed);
    reduceMotion.setOn(false);
    reduceMotion.setOn(true);
    reduceMotion.setOn(true);
    EXPECT_TRUE(reduceMotion.isOn());
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.at(0).at(0).toBool(), true);
}

// The item is enabled first, so that a disable that fails has a state to keep. A result of nullopt
// means success, a string is the reason for failure.
TEST(FakeServices, AFailingLoginItemKeepsItsState) {
    test::FakeLoginItem item;
    EXPECT_EQ(item.enable(), std::nullopt);
    item.failure = "cannot write";
    EXPECT_EQ(item.disable(), QString("cannot write"));
    EXPECT_TRUE(item.isEnabled());
}

TEST(FakeServices, RecordWhatTheyAreAsked) {
    test::FakeNotifications notifications;
    notifications.post("a", "b");
    notifications.deliverable = false;
    notifications.post("c", "d");
    // Only the first post counts; one made while `deliverable` is false is not recorded.
    EXPECT_EQ(notifications.posted.size(), 1);

    test::FakeClipboard clipboard;
    EXPECT_EQ(clipboard.text(), std::nullopt);
    clipboard.setText("copied");
    EXPECT_EQ(clipboard.text(), QString("copied"));

    test::FakeWorkspace workspace;
    // The result is set beforehand and returned as it stands, and the path is recorded even when
    // the file was only revealed.
    workspace.openResult = Workspace::OpenResult::revealedInstead;
    EXPECT_EQ(workspace.open("/a/tool"), Workspace::OpenResult::revealedInstead);
    EXPECT_EQ(workspace.opened, test::FakeWorkspace::Paths{"/a/tool"});

    test::FakeFolderChooser chooser;
    // `chosen` is the answer prepared for the next dialog, while `shown` keeps the options each
    // call passed, so a test can check both sides.
    chooser.chosen = {"/home/me/Photos"};
    EXPECT_EQ(chooser.choose({.acceptLabel = "Index"}), QStringList{"/home/me/Photos"});
    ASSERT_EQ(chooser.shown.size(), 1);
    EXPECT_EQ(chooser.shown[0].acceptLabel, "Index");
}

}  // namespace
}  // namespace quarn
