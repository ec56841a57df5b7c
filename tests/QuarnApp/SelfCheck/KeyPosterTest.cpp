/*
 * Posts keys to a real window with a focused line edit and checks what the field and the clipboard
 * hold afterwards. Posting only queues events, so each typing test posts, calls deliver() and then
 * reads the result. The mapping from key codes and text to Qt keys is checked separately, without
 * a window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "QuarnApp/SelfCheck/KeyPoster.hpp"

namespace quarn {
namespace {

// A window with a focused line edit, and the poster that types into it.
struct TypingWindow {
    QWidget window;
    // Owned by window, its parent, so the raw pointer needs no delete.
    QLineEdit* field = new QLineEdit(&window);
    // The window is looked up through a callable because windowHandle() is null until show() has
    // created the native window, which happens later, in the constructor body.
    KeyPoster keys{[this] { return window.windowHandle(); }};

    TypingWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        window.show();
        window.activateWindow();
        field->setFocus();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void type(const QString& text) const {
        // Key code 0 leaves it to the text to name the key.
        for (QChar c : text) keys.post(QString(c), 0);
    }
    // Delivers everything posted so far.
    static void deliver() { QCoreApplication::sendPostedEvents(); }
};

TEST(KeyPoster, MapsKeyCodesAndCharactersToQtKeys) {
    struct Row {
        QString text;
        int keyCode;
        int key;
    };
    // With empty text the code decides, so 125 is Down and 7, which has no mapping, is unknown.
    // With code 0 the character decides, so "y" gives Key_Y.
    const Row rows[] = {{"", 125, Qt::Key_Down}, {"", 126, Qt::Key_Up},    {"", 51, Qt::Key_Backspace},
                        {"", 7, Qt::Key_unknown}, {"m", 46, Qt::Key_M},    {" ", 49, Qt::Key_Space},
                        {":", 0, Qt::Key_Colon},  {"y", 0, Qt::Key_Y},     {"a", 0, Qt::Key_A}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString() + " / " + std::to_string(row.keyCode));
        EXPECT_EQ(KeyPoster::qtKey(row.text, row.keyCode), row.key);
    }
}

TEST(KeyPoster, TypedFilterArrivesExactlyBehindWhatWasQueued) {
    TypingWindow typing;
    // Queued before the keys: the keys must land after it.
    QMetaObject::invokeMethod(typing.field, [&] { typing.field->setText("x "); }, Qt::QueuedConnection);
    typing.type("type:image");
    EXPECT_EQ(typing.field->text(), "") << "posting delivers nothing by itself";
    TypingWindow::deliver();
    EXPECT_EQ(typing.field->text(), "x type:image");

    // Five deletes take away the five letters of "image" and leave "x type:".
    for (int i = 0; i < 5; ++i) typing.keys.post({}, KeyPoster::kDelete);
    TypingWindow::deliver();
    EXPECT_EQ(typing.field->text(), "x type:");
}

TEST(KeyPoster, CtrlASelectsAndCtrlCCopiesCtrlXCutsCtrlVPastes) {
    TypingWindow typing;
    typing.field->setText("renovation invoice");
    // Emptied first so that the copy check cannot pass on text left from before.
    QGuiApplication::clipboard()->clear();
    typing.keys.postCommand(0, "a", false);
    TypingWindow::deliver();
    // All of "renovation invoice" is selected: 10 letters, a space and 7 letters make 18. The copy
    // and the cut below both rely on this selection.
    EXPECT_EQ(typing.field->selectionLength(), 18);
    typing.keys.postCommand(8, "c", false);
    TypingWindow::deliver();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "renovation invoice");
    typing.keys.postCommand(7, "x", false);
    TypingWindow::deliver();
    EXPECT_EQ(typing.field->text(), "");
    typing.keys.postCommand(9, "v", false);
    TypingWindow::deliver();
    EXPECT_EQ(typing.field->text(), "renovation invoice");
}

}  // namespace
}  // namespace quarn
