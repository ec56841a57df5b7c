// AppDelegate: the application shell's central object, alive for the whole
// process. For now it puts the tray item up and relays the requests that reach
// the running instance; the shell's later parts hang off it.
//
// Thread safety: main thread only.
#pragma once

#include <QMenu>
#include <QObject>
#include <memory>

#include "Platform/StatusItem/StatusItem.hpp"

namespace quarn {

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The application's tooltip and the accessible description of its item.
    static constexpr const char* kItemDescription = "Quarn";
    // Logical sizes of the tray glyph: plain and for scaled screens.
    static constexpr int kGlyphSize = 18;
    static constexpr int kScaledGlyphSize = 36;

    explicit AppDelegate(std::unique_ptr<StatusItem> statusItem, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The start-up work: the tray item with its glyph, tooltip and menu. Says
    // once on standard error when no tray host is there yet.
    void applicationDidFinishLaunching();

    StatusItem& statusItem() { return *statusItem_; }
    QMenu& statusMenu() { return menu_; }

signals:
    // Another start of quarn-app asked the running instance to come forward.
    void activateRequested();
    // `quarn-app --toggle` asked to show or hide the search panel.
    void toggleRequested();
    // The menu's "Quit Quarn" was chosen.
    void quitRequested();

private:
    void rebuildMenu();

    std::unique_ptr<StatusItem> statusItem_;
    QMenu menu_;
};

}  // namespace quarn
