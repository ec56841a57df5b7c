// LoginItem: whether the application starts when the user logs in.
//
// makeAutostartLoginItem() keeps it as the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/io.quarn.Quarn.desktop (XDG_CONFIG_HOME defaults
// to ~/.config; a relative value is ignored, as the base-directory rules say).
// The entry holds Type=Application, Name=Quarn and Exec with the application's
// absolute path, quoted as the Desktop Entry rules require. Tests use
// tests/desktop/FakeLoginItem.hpp.
//
// Thread safety: main thread only (it reads and writes one file, unlocked).
#pragma once

#include <memory>
#include <optional>

#include <QString>

namespace quarn {

class LoginItem {
public:
    virtual ~LoginItem() = default;

    // Iff the entry exists and holds neither Hidden=true nor
    // X-GNOME-Autostart-enabled=false (the switches desktops use to turn an
    // entry off).
    [[nodiscard]] virtual bool isEnabled() const = 0;

    // Writes the entry (atomically: a private temporary file renamed over
    // the old one, PrivateFiles), making the folder when needed. Gives nullopt on success, else a
    // text saying what failed; the old entry then stays as it was.
    [[nodiscard]] virtual std::optional<QString> enable() = 0;

    // Removes the entry and nothing else; an absent entry is no failure. Gives
    // nullopt on success, else a text saying what failed.
    [[nodiscard]] virtual std::optional<QString> disable() = 0;
};

// `executable`: the absolute path the entry starts. Default: the running
// application's own executable.
[[nodiscard]] std::unique_ptr<LoginItem> makeAutostartLoginItem(const QString& executable = {});

// `argument` as one argument of a desktop entry's Exec key, as written in the
// file: in double quotes, with '"', '`', '$' and '\' escaped, '%' doubled,
// then the key file's own escapes (backslash, newline, tab, carriage return).
[[nodiscard]] QString desktopEntryExecArgument(const QString& argument);

}  // namespace quarn
