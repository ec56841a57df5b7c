// Defaults: the application's store of user settings, a typed value per key
// (the stand-in for the platform's user defaults).
//
// A stored value keeps its type: a Boolean reads back as a Boolean, never as
// the text "true". Keys are an area and a name joined by a dot
// ("Index.watchFiles").
//
// Thread safety: implementations are safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarn {

using DefaultsData = std::vector<std::byte>;
// The five kinds of value, in this order: Boolean, 64-bit integer, double,
// UTF-8 text, data.
using DefaultsValue = std::variant<bool, std::int64_t, double, std::string, DefaultsData>;

class Defaults {
public:
    virtual ~Defaults() = default;

    // The value stored under `key`, of whatever kind; none when absent.
    [[nodiscard]] virtual std::optional<DefaultsValue> value(const std::string& key) const = 0;
    // Stores `value` under `key`, replacing any value. The new value counts
    // from now on even when it cannot be made to persist.
    virtual void set(const std::string& key, DefaultsValue value) = 0;
    // Removes the value under `key`, if any.
    virtual void remove(const std::string& key) = 0;
    // Whether the stored settings could not be read this run, so that every
    // key started from its default. Default: false.
    [[nodiscard]] virtual bool wasReset() const { return false; }

    // Typed reads: the stored value when it has that kind, else none.
    [[nodiscard]] std::optional<bool> boolean(const std::string& key) const { return as<bool>(key); }
    [[nodiscard]] std::optional<std::int64_t> integer(const std::string& key) const { return as<std::int64_t>(key); }
    [[nodiscard]] std::optional<double> real(const std::string& key) const { return as<double>(key); }
    [[nodiscard]] std::optional<std::string> text(const std::string& key) const { return as<std::string>(key); }
    [[nodiscard]] std::optional<DefaultsData> data(const std::string& key) const { return as<DefaultsData>(key); }

private:
    template <class T>
    std::optional<T> as(const std::string& key) const {
        auto stored = value(key);
        if (!stored) return std::nullopt;
        if (auto* typed = std::get_if<T>(&*stored)) return std::move(*typed);
        return std::nullopt;
    }
};

}  // namespace quarn
