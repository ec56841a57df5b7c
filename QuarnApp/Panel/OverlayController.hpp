// OverlayController: the floating search panel's controller. The shell shows
// it from the menu and from another start of quarn-app, and toggles it from
// the hot key.
//
// Thread safety: main thread only.
#pragma once

#include <QObject>

namespace quarn {

class SearchModel;

class OverlayController : public QObject {
    Q_OBJECT
public:
    // Requires: `model` outlives the controller.
    explicit OverlayController(SearchModel& model, QObject* parent = nullptr);

    // Brings the panel up.
    void show();
    // Hides the panel when it is up, else shows it.
    void toggle();

    [[nodiscard]] bool isVisible() const { return visible_; }

signals:
    void visibilityChanged(bool visible);

private:
    SearchModel& model_;
    bool visible_ = false;
};

}  // namespace quarn
