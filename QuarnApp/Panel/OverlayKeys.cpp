/*
 * Maps a Qt key and its modifiers to an editing command or a panel action through two stateless
 * switches. The two have no key in common, so a key press matches one of them at most.
 */
#include "QuarnApp/Panel/OverlayKeys.hpp"

namespace quarn::OverlayKeys {

std::optional<Edit> edit(int key, Qt::KeyboardModifiers modifiers) {
    // Only Ctrl is tested, so further modifiers do not matter: Ctrl+Alt+C copies too.
    if (!modifiers.testFlag(Qt::ControlModifier)) return std::nullopt;
    switch (key) {
        case Qt::Key_A: return Edit::selectAll;
        case Qt::Key_C: return Edit::copy;
        case Qt::Key_X: return Edit::cut;
        case Qt::Key_V: return Edit::paste;
        case Qt::Key_Z: return modifiers.testFlag(Qt::ShiftModifier) ? Edit::redo : Edit::undo;
        default: return std::nullopt;
    }
}

Action action(int key, Qt::KeyboardModifiers modifiers) {
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter: return control ? Action::reveal : Action::open;
        case Qt::Key_Tab:
        // Qt reports Shift+Tab as Backtab.
        case Qt::Key_Backtab: return control ? Action::toggleCodeScope : Action::complete;
        case Qt::Key_Escape: return Action::dismiss;
        case Qt::Key_Down: return Action::down;
        case Qt::Key_Up: return Action::up;
        // Without Ctrl a comma is ordinary text and has to be passed on.
        case Qt::Key_Comma: return control ? Action::openSettings : Action::none;
        default: return Action::none;
    }
}

}  // namespace quarn::OverlayKeys
