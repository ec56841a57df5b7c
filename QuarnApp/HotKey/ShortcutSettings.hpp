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
// shortcut as the global hot key and tells whether that worked; `conflicted`
// is the answer of the last update().
//
// Thread safety: main thread only. The callback runs synchronously in update().
#pragma once

#include <functional>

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

    Defaults& store_;
    Shortcut shortcut_;
    bool conflicted_ = false;
    Register register_;
};

}  // namespace quarn
