/*
 * Reads the panel, its model and the screen for the checks and words what it finds, keeping no
 * state of its own.
 */
#include "QuarnApp/SelfCheck/PanelState.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "QuarnApp/Panel/OverlayController.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/SelfCheck/CheckText.hpp"

namespace quarn::SelfCheck {

QRect referenceArea() {
    // screenAt() gives null when the pointer lies on no screen.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

std::optional<std::int64_t> selectedID(const SearchModel& model) {
    const std::optional<SearchResult> current = model.current();
    if (!current) return std::nullopt;
    return current->fileID;
}

bool samePreview(const SearchModel& model, const OverlayController& overlay) {
    // Compares optionals, so two absent ids are equal and an absent one never equals a present
    // one.
    return overlay.previewedFileID() == selectedID(model);
}

QString samePreviewDetail(const SearchModel& model, const OverlayController& overlay) {
    return QStringLiteral("preview=%1 selection=%2").arg(orNil(overlay.previewedFileID()), orNil(selectedID(model)));
}

// For details only: an offset of 2.7 reads "2pt", though the check judged 2.7.
long long points(double length) { return static_cast<long long>(length); }

}  // namespace quarn::SelfCheck
