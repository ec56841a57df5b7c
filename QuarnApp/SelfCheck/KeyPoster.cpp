/*
 * Turns characters and virtual key codes into Qt key presses queued for one window. The public
 * calls choose key, modifiers and text, and all end in send(), which asks the target for its
 * window anew at each press.
 */
#include "QuarnApp/SelfCheck/KeyPoster.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

namespace quarn {

KeyPoster::KeyPoster(Target target) : target_(std::move(target)) {}

// Text wins over the code: "a" with code 125 gives 65, which is Qt::Key_A, and not the Down key.
int KeyPoster::qtKey(const QString& text, int keyCode) {
    // Qt names a printable key by the upper-case form of its character.
    if (!text.isEmpty()) return int(text.at(0).toUpper().unicode());
    switch (keyCode) {
    case kDownArrow:
        return Qt::Key_Down;
    case kUpArrow:
        return Qt::Key_Up;
    case kDelete:
        return Qt::Key_Backspace;
    default:
        return Qt::Key_unknown;
    }
}

void KeyPoster::pressArrow(bool down) const { post({}, down ? kDownArrow : kUpArrow); }

void KeyPoster::post(const QString& text, int keyCode) const { send(qtKey(text, keyCode), Qt::NoModifier, text); }

void KeyPoster::postCommand(int keyCode, const QString& characters, bool shift) const {
    send(qtKey(characters, keyCode), shift ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier,
         characters);
}

void KeyPoster::send(int key, Qt::KeyboardModifiers modifiers, const QString& text) const {
    if (key == Qt::Key_unknown) return;
    QWindow* window = target_ ? target_() : nullptr;
    if (!window) return;
    // The event must be on the heap, because postEvent() takes ownership and the queue deletes it
    // after delivery.
    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
}

}  // namespace quarn
