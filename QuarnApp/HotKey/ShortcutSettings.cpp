#include "ShortcutSettings.hpp"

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

ShortcutSettings::ShortcutSettings(Defaults& store, QObject* parent)
    : QObject(parent), store_(store), shortcut_(load(store).value_or(Shortcut{})) {}

ShortcutSettings& ShortcutSettings::shared() {
    static ShortcutSettings instance(AppSettings::defaults());
    return instance;
}

void ShortcutSettings::update(const Shortcut& shortcut) {
    if (shortcut == shortcut_ && !conflicted_) return;
    shortcut_ = shortcut;
    emit shortcutChanged(shortcut_);
    store_.set(kKey, bytes(shortcut_.toJson()));
    setConflicted(register_ ? !register_(shortcut_) : false);
}

void ShortcutSettings::setConflicted(bool conflicted) {
    if (conflicted == conflicted_) return;
    conflicted_ = conflicted;
    emit conflictedChanged(conflicted_);
}

}  // namespace quarn
