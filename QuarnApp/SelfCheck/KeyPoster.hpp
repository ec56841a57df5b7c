// KeyPoster: the self-check's keyboard. Each call posts one key press (never a
// release) into the application's own event queue, addressed to the search
// panel's window, so that it is delivered behind the events already queued and
// then travels the way a key from the window system does: through the panel's
// key handling to the focused search field.
//
// Posting into the queue, rather than sending X events from another process,
// keeps the keys in order with the run's own steps, and works the same under
// Xvfb, the offscreen platform and a Wayland session.
//
// The callers speak in the virtual key codes of a US keyboard: 125 is Down,
// 126 Up and 51 Backspace. A typed character becomes the Qt key of that
// character with the character as its text; the command keys go with Ctrl.
//
// Thread safety: main thread only.
#pragma once

#include <QString>
#include <functional>

class QWindow;

namespace quarn {

class KeyPoster {
public:
    static constexpr int kDownArrow = 125;
    static constexpr int kUpArrow = 126;
    static constexpr int kDelete = 51;

    // The window that receives the keys, or null for none (then nothing is
    // posted).
    using Target = std::function<QWindow*()>;

    explicit KeyPoster(Target target);

    // A Down press when `down`, else an Up press.
    void pressArrow(bool down) const;
    // One press: the key of the first character of `text` with that text, or
    // with no text the key of `keyCode` (Down, Up, Backspace). Nothing is
    // posted for any other code without text.
    void post(const QString& text, int keyCode) const;
    // Ctrl (and Shift when `shift`) with the key of `characters`, whose text
    // the event carries; `keyCode` names the key the way post() does and
    // decides it when `characters` is empty.
    void postCommand(int keyCode, const QString& characters, bool shift) const;

    // The Qt key for `text` or, without text, `keyCode`; Qt::Key_unknown when
    // there is none.
    [[nodiscard]] static int qtKey(const QString& text, int keyCode);

private:
    void send(int key, Qt::KeyboardModifiers modifiers, const QString& text) const;

    Target target_;
};

}  // namespace quarn
