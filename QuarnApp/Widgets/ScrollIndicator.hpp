// ScrollIndicator: the thin scroll bar of the panels and windows. A rounded
// handle in the scroll area's text colour on a clear track, without arrow
// buttons, that darkens under the pointer; it follows the area's palette (a
// styled bar keeps no palette of its own).
//
// Thread safety: main thread only.
#pragma once

#include <QObject>

class QAbstractScrollArea;

namespace quarn {

class ScrollIndicator : public QObject {
    Q_OBJECT

public:
    // The width the bar takes beside the content, in logical pixels.
    static constexpr int kWidth = 10;

    // Styles `area`'s vertical bar; the indicator lives as long as the area.
    static void attach(QAbstractScrollArea& area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ScrollIndicator(QAbstractScrollArea& area);
    void restyle();

    QAbstractScrollArea& area_;
};

}  // namespace quarn
