// ShortcutSettings: the one observable, saved holder of the search panel's
// shortcut. Every change of the shortcut goes through update().
//
// The shortcut is kept in the settings store under "Shortcut.overlay" as data
// holding its saved form (Shortcut::toJson()). Loading reads it once, at
// construction: a value that is absent, not data, or unreadable gives the
// default Alt+Space and is left in the store as it is until the next update()
// that saves.
//
// The registration callback (installed by the shell at start-up) registers a
// shortcut as the global hot key and tells whether that worked. `conflicted`
// says that the current shortcut is not registered: the answer of the last
// registration (at launch, by update(), by reset()), or a registration the
// desktop took back later (noteRefused()).
//
// Defaults: Alt+Space, the shortcut of the search panel, is the window menu
// of many Linux window managers (openbox, GNOME, Xfce) and KRunner's on
// Plasma. Where it is taken, the first of the other defaults that is free
// takes its place: Ctrl+Alt+Space, then Super+Alt+Space. The first launch
// (nothing saved) falls back so by itself and saves its choice; Reset goes
// back to the first default that registers.
//
// Thread safety: main thread only. The callback runs synchronously in update().
#pragma once

#include <functional>
#include <vector>

#include <QObject>

#include "Platform/Defaults/Defaults.hpp"
#include "QuarnApp/HotKey/Shortcut.hpp"

namespace quarn {

class ShortcutSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(quarn::Shortcut shortcut READ shortcut NOTIFY shortcutChanged)
    Q_PROPERTY(bool conflicted READ conflicted NOTIFY conflictedChanged)

public:
    using Register = std::function<bool(const Shortcut&)>;

    static constexpr const char* kKey = "Shortcut.overlay";

    // Loads the saved shortcut from `store`, which must outlive this object.
    explicit ShortcutSettings(Defaults& store, QObject* parent = nullptr);

    // The process's instance over the application's settings store, made on
    // first use.
    [[nodiscard]] static ShortcutSettings& shared();

    [[nodiscard]] const Shortcut& shortcut() const { return shortcut_; }
    [[nodiscard]] bool conflicted() const { return conflicted_; }

    // Installs the registration callback; an empty one removes it.
    void setRegister(Register callback) { register_ = std::move(callback); }

    // Alt+Space, Ctrl+Alt+Space, Super+Alt+Space: the defaults in the order
    // they are tried.
    [[nodiscard]] static const std::vector<Shortcut>& defaults();
    [[nodiscard]] static bool isDefault(const Shortcut& shortcut);
    // Whether the current shortcut is a default and registered: Reset has
    // nothing to do then.
    [[nodiscard]] bool isWorkingDefault() const { return !conflicted_ && isDefault(shortcut_); }

    // The launch registration of the current shortcut. When the desktop
    // refuses it and nothing was saved when this object was made (a first
    // launch), the other defaults are tried in order; the first that
    // registers becomes current (shortcutChanged) and is saved. `conflicted`
    // becomes true when none registered, the current shortcut then staying
    // as it was. Returns whether a shortcut registered. Requires: the
    // registration callback is installed.
    bool registerAtLaunch();

    // Tries the defaults in order through update() and keeps the first that
    // registers; when none does, ends on the first default, conflicted.
    void reset();

    // The desktop took the registration of the current shortcut back:
    // `conflicted` becomes true.
    void noteRefused() { setConflicted(true); }

    // Makes `shortcut` current:
    //  1. the same shortcut while not conflicted: nothing happens;
    //  2. it becomes current and shortcutChanged is emitted, even when it is the
    //     same value, so that a refused shortcut can be tried again;
    //  3. it is saved;
    //  4. the callback is called with it, and `conflicted` becomes its answer
    //     negated; without a callback `conflicted` becomes false.
    void update(const Shortcut& shortcut);

signals:
    void shortcutChanged(const quarn::Shortcut& shortcut);
    void conflictedChanged(bool conflicted);

private:
    void setConflicted(bool conflicted);
    void save();

    Defaults& store_;
    const bool saved_;  // a shortcut was saved when this object was made
    Shortcut shortcut_;
    bool conflicted_ = false;
    Register register_;
};

}  // namespace quarn
