// ShortcutRecorder: the click-to-record control for the search shortcut.
//
// Idle, it shows the current shortcut as key caps (KeycapRow, size 11). A
// click starts recording: the label becomes "Press a combination…", an
// application-wide event filter takes every key press and shortcut override
// (so that no action, menu or focused control sees them), and the hot key's
// grabs are suspended so that the current combination reaches it too. The
// next press that Shortcut::from() accepts goes to ShortcutSettings::update()
// and ends the recording; Escape, with any modifiers, a second click, or
// hiding the control ends it without a change. Refused presses are ignored.
//
// Drawing: a rounded rectangle (radius 9), at least 116 × 32, padded by 10 left
// and right, filled with the window text at opacity 0.05 (0.02 while
// recording), bordered inside its edge by the highlight colour 1.5 wide while
// recording, else by the window text at opacity 0.12, 0.75 wide. The whole
// rectangle is the click target. Its accessible name is "Search shortcut,
// currently <display text>", also while recording.
//
// Thread safety: main thread only.
#pragma once

#include <QAbstractButton>

#include "QuarnApp/HotKey/ShortcutSettings.hpp"

namespace quarn {

class ShortcutRecorder : public QAbstractButton {
    Q_OBJECT

public:
    // Shows and changes the shortcut of `settings`, which must outlive it.
    explicit ShortcutRecorder(ShortcutSettings& settings, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    [[nodiscard]] bool isRecording() const { return recording_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void start();
    void stop();
    void handleKeyPress(const QKeyEvent& event);
    void showShortcut();

    ShortcutSettings& settings_;
    bool recording_ = false;
    bool monitoring_ = false;  // the event filter is installed
};

}  // namespace quarn
