/*
 * Draws a button that records a key combination and hands it to ShortcutSettings. A click toggles
 * between start() and stop(); while recording, key presses flow from the application's event
 * filter to handleKeyPress(). Filter and hot key suspension are taken and given back as a pair, so
 * every way out of recording must pass through stop(). The control keeps no copy of the shortcut:
 * it reads the settings, and shortcutChanged triggers the refresh.
 */
#include "ShortcutRecorder.hpp"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include "QuarnApp/HotKey/HotKey.hpp"
#include "QuarnApp/HotKey/KeycapRow.hpp"

namespace quarn {

namespace {

constexpr int kMinimumWidth = 116;
constexpr int kMinimumHeight = 32;
constexpr int kPaddingX = 10;
constexpr qreal kRadius = 9;
constexpr qreal kCapSize = 11;
constexpr int kPromptSize = 12;
constexpr std::uint16_t kEscape = 53;

const char* const kPrompt = "Press a combination…";

QColor withOpacity(QColor colour, qreal opacity) {
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

QFont promptFont() { return KeycapRow::capFont(kPromptSize); }

}  // namespace

ShortcutRecorder::ShortcutRecorder(ShortcutSettings& settings, QWidget* parent)
    : QAbstractButton(parent), settings_(settings) {
    setToolTip(tr("Click, then press the keys you want to use"));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { recording_ ? stop() : start(); });
    connect(&settings_, &ShortcutSettings::shortcutChanged, this, [this] { showShortcut(); });
    showShortcut();
}

// Destroyed while recording, the control must still lift the hot key's suspension, which is not
// tied to this object's life.
ShortcutRecorder::~ShortcutRecorder() { stop(); }

QSize ShortcutRecorder::sizeHint() const {
    const QSizeF caps = KeycapRow::rowSize(settings_.shortcut().keycaps(), kCapSize);
    const qreal prompt = QFontMetricsF(promptFont()).horizontalAdvance(tr(kPrompt));
    // Only the width follows the mode; the height comes from the caps in both. Content 120.3 wide
    // gives 121 + 20 = 141, while anything up to 96 stays at the minimum of 116.
    const qreal content = recording_ ? prompt : caps.width();
    return {std::max(kMinimumWidth, qCeil(content) + 2 * kPaddingX),
            std::max(kMinimumHeight, qCeil(caps.height()))};
}

QSize ShortcutRecorder::minimumSizeHint() const { return {kMinimumWidth, kMinimumHeight}; }

void ShortcutRecorder::start() {
    if (monitoring_) return;
    recording_ = true;
    qApp->installEventFilter(this);
    monitoring_ = true;
    // The grab of the current combination would take it before we see it.
    HotKey::setSuspended(true);
    updateGeometry();
    update();
}

// May be called when idle: each half checks its own flag, so one start() is undone just once.
void ShortcutRecorder::stop() {
    if (monitoring_) {
        qApp->removeEventFilter(this);
        monitoring_ = false;
        HotKey::setSuspended(false);
    }
    if (!recording_) return;
    recording_ = false;
    updateGeometry();
    update();
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepted, the press goes on as a key press rather than to an action.
        event->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress) return QAbstractButton::eventFilter(watched, event);
    handleKeyPress(static_cast<const QKeyEvent&>(*event));
    return true;
}

void ShortcutRecorder::handleKeyPress(const QKeyEvent& event) {
    // Tested before Shortcut::from(), so Escape never becomes the shortcut.
    if (Shortcut::virtualKey(event) == kEscape || event.key() == Qt::Key_Escape) {
        stop();
        return;
    }
    const auto shortcut = Shortcut::from(event);
    if (!shortcut) return;
    // A combination equal to the current, registered one changes nothing in update(), yet the
    // recording still ends. Registration runs inside update(), thus before stop() lifts the
    // suspension.
    settings_.update(*shortcut);
    stop();
}

// Left recording, a hidden control would go on swallowing key presses meant for the rest of the
// application.
void ShortcutRecorder::hideEvent(QHideEvent* event) {
    stop();
    QAbstractButton::hideEvent(event);
}

void ShortcutRecorder::showShortcut() {
    setAccessibleName(tr("Search shortcut, currently %1").arg(settings_.shortcut().displayText()));
    updateGeometry();
    update();
}

void ShortcutRecorder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    const QColor primary = colours.color(QPalette::WindowText);
    // A pen is centred on its path, so the shape is inset by half the border: 0.75 while
    // recording, 0.375 when idle.
    const qreal border = recording_ ? 1.5 : 0.75;
    // The border lies inside the shape's edge.
    const QRectF shape = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    painter.setPen(recording_ ? QPen(colours.color(QPalette::Highlight), border)
                              : QPen(withOpacity(primary, 0.12), border));
    painter.setBrush(withOpacity(primary, recording_ ? 0.02 : 0.05));
    painter.drawRoundedRect(shape, kRadius, kRadius);

    const QRectF content = QRectF(rect()).adjusted(kPaddingX, 0, -kPaddingX, 0);
    if (recording_) {
        painter.setFont(promptFont());
        painter.setPen(colours.color(QPalette::Highlight));
        painter.drawText(content, Qt::AlignCenter, tr(kPrompt));
    } else {
        KeycapRow::paint(painter, settings_.shortcut().keycaps(), false, kCapSize, content.center(), colours);
    }
}

}  // namespace quarn
