/*
 * Keeps the current shortcut in step with the store and the registration callback. Construction
 * loads it; after that update() and registerAtLaunch() are the two paths that replace it, and both
 * announce the new value before saving it. Changes of the conflict flag go through
 * setConflicted(), so listeners hear only real changes.
 */
#include "ShortcutSettings.hpp"

#include <algorithm>
#include <cstring>

#include "QuarnApp/AppSettings.hpp"

namespace quarn {

namespace {

std::optional<Shortcut> load(const Defaults& store) {
    const auto data = store.data(ShortcutSettings::kKey);
    if (!data) return std::nullopt;
    return Shortcut::fromJson(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

DefaultsData bytes(const std::string& text) {
    DefaultsData data(text.size());
    std::memcpy(data.data(), text.data(), text.size());
    return data;
}

}  // namespace

// saved_ records that data is present under the key, even when load() cannot read it; unreadable
// data thus gives the default shortcut but no fallback at launch.
ShortcutSettings::ShortcutSettings(Defaults& store, QObject* parent)
    : QObject(parent),
      store_(store),
      saved_(store.data(kKey).has_value()),
      shortcut_(load(store).value_or(Shortcut{})) {}

ShortcutSettings& ShortcutSettings::shared() {
    static ShortcutSettings instance(AppSettings::defaults());
    return instance;
}

const std::vector<Shortcut>& ShortcutSettings::defaults() {
    constexpr std::uint16_t space = 49;
    constexpr std::uint32_t control = 0x1000, alt = 0x800, super = 0x100;
    static const std::vector<Shortcut> shortcuts{Shortcut{}, {space, control | alt}, {space, super | alt}};
    return shortcuts;
}

bool ShortcutSettings::isDefault(const Shortcut& shortcut) {
    return std::find(defaults().begin(), defaults().end(), shortcut) != defaults().end();
}

bool ShortcutSettings::registerAtLaunch() {
    if (register_(shortcut_)) {
        setConflicted(false);
        return true;
    }
    // The user's own choice stays, refused or not; only a first launch
    // moves on to the next default.
    const bool fallBack = !saved_;
    // The current shortcut was just refused and is skipped: with Alt+Space taken, Ctrl+Alt+Space
    // comes next. If none registers, nothing is saved here, so the store still looks like a first
    // launch.
    for (const Shortcut& candidate : defaults()) {
        if (!fallBack || candidate == shortcut_ || !register_(candidate)) continue;
        shortcut_ = candidate;
        emit shortcutChanged(shortcut_);
        save();
        setConflicted(false);
        return true;
    }
    setConflicted(true);
    return false;
}

// A refused candidate leaves conflicted_ true and the loop moves on; the last line then returns to
// the first default and tries it once more.
void ShortcutSettings::reset() {
    for (const Shortcut& candidate : defaults()) {
        update(candidate);
        if (!conflicted_) return;
    }
    update(defaults().front());
}

void ShortcutSettings::update(const Shortcut& shortcut) {
    if (shortcut == shortcut_ && !conflicted_) return;
    shortcut_ = shortcut;
    // Slots run before the registration, so conflicted() still answers for the previous shortcut
    // here.
    emit shortcutChanged(shortcut_);
    save();
    setConflicted(register_ ? !register_(shortcut_) : false);
}

void ShortcutSettings::save() { store_.set(kKey, bytes(shortcut_.toJson())); }

void ShortcutSettings::setConflicted(bool conflicted) {
    if (conflicted == conflicted_) return;
    conflicted_ = conflicted;
    emit conflictedChanged(conflicted_);
}

}  // namespace quarn
