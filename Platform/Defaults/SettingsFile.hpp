// SettingsFile: the Defaults store kept in one JSON file, by default
// $XDG_CONFIG_HOME/Quarn/settings.json.
//
// The file holds one JSON object. Each member maps a key to a one-member object
// that names the value's kind:
//   {"Index.watchFiles": {"bool": false}, "Editor.code": {"string": "cursor"},
//    "Launch.count": {"int": 3}, "Panel.scale": {"double": 0.5},
//    "Shortcut.overlay": {"data": "<base64>"}}
// A member of any other shape reads as absent and is written back unchanged.
//
// Invariants:
//  1. The file is read once, on the first call that needs it.
//  2. Every set or remove rewrites the whole file: a temporary file (mode 0600)
//     in the same folder is written, flushed to disk and renamed over the old
//     one, and then the folder is flushed. A crash at any point leaves the old
//     file or the new one whole.
//  3. The folder is created with mode 0700 (PrivateFiles). A file of wider
//     mode, and Quarn's own settings folder, are tightened when the file is
//     first read. Only the settings file's own place in that folder is ever
//     replaced, never anything outside it: a settings file that is a symbolic
//     link is read through, and the first write replaces the link itself by a
//     regular file (one line on standard error says so); the link's target is
//     left as it was.
//  4. A damaged file (not JSON, not an object, not UTF-8, not a regular file)
//     gives the defaults, with one line on standard error naming the file; it
//     is kept beside it as "settings.json.damaged" before the next write. A
//     link to a damaged file is neither moved nor replaced: the settings live
//     in memory for the rest of the run, and the line says the linked file is
//     damaged.
//  5. A write that fails keeps the value for this run and says so in one line
//     on standard error; the old file stays whole.
//
// Thread safety: every member may be called from any thread; a mutex orders
// the calls.
#pragma once

#include <filesystem>
#include <memory>

#include "Platform/Defaults/Defaults.hpp"

namespace quarn {

class SettingsFile final : public Defaults {
public:
    // The store of `path`. Reads nothing yet.
    explicit SettingsFile(std::filesystem::path path);
    ~SettingsFile() override;
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // BaseDirectories::configHome()/Quarn/settings.json.
    [[nodiscard]] static std::filesystem::path defaultPath();

    [[nodiscard]] std::optional<DefaultsValue> value(const std::string& key) const override;
    void set(const std::string& key, DefaultsValue value) override;
    void remove(const std::string& key) override;
    // Whether the file was damaged when it was read (invariant 4); reads it
    // first when nothing has been read yet.
    [[nodiscard]] bool wasReset() const override;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    struct State;

    const std::filesystem::path path_;
    std::unique_ptr<State> state_;
};

}  // namespace quarn
