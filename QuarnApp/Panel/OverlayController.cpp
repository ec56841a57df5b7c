#include "QuarnApp/Panel/OverlayController.hpp"

#include "QuarnApp/SearchModel.hpp"

namespace quarn {

OverlayController::OverlayController(SearchModel& model, QObject* parent) : QObject(parent), model_(model) {}

void OverlayController::show() {
    model_.refreshIndexState();
    if (visible_) return;
    visible_ = true;
    emit visibilityChanged(true);
}

void OverlayController::toggle() {
    if (!visible_) return show();
    visible_ = false;
    emit visibilityChanged(false);
}

}  // namespace quarn
