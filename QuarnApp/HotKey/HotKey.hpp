// HotKey: one system-wide key combination, registered for as long as the
// object lives, that runs an action whenever the user presses it.
//
// Invariants:
//  1. Every creation takes the next id (1 first), also one that fails; ids
//     are never reused within the process.
//  2. A creation either registers the combination, and then its id is in the
//     registry, or fails with the reason and leaves nothing behind.
//  3. The registry maps ids to weak references: it never keeps a hot key
//     alive, and holds only the ids of living hot keys.
//  4. A press is dispatched through the registry by id; an id that is not (or
//     no longer) there runs nothing.
//  5. Destruction unregisters the combination and removes the id.
//
// The owner releases the old hot key before creating the one that replaces it,
// so that registering the same combination again succeeds.
//
// Thread safety: main thread only; actions run on the main thread, inside the
// dispatch of the press.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/HotKey/HotKeyRegistrar.hpp"

namespace quarn {

class HotKey {
    struct Token {};

public:
    // Runs with the window system's time of the press (0 when unknown).
    using Action = std::function<void(std::uint32_t time)>;

    struct Creation {
        std::shared_ptr<HotKey> hotKey;        // set iff the combination is registered
        std::optional<HotKeyRefusal> refusal;  // set iff it is not
    };

    // Registers `keyCode` with the modifier mask `modifiers` (Shortcut's
    // fields) through registrar().
    [[nodiscard]] static Creation create(std::uint16_t keyCode, std::uint32_t modifiers, Action action);

    HotKey(Token, std::uint32_t id, Action action) : action_(std::move(action)), id_(id) {}
    ~HotKey();
    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

    [[nodiscard]] std::uint32_t id() const { return id_; }

    // Runs the action of the hot key registered under `id`, if it lives.
    static void dispatch(std::uint32_t id, std::uint32_t time);
    // Whether the registry holds `id`.
    [[nodiscard]] static bool isRegistered(std::uint32_t id);
    [[nodiscard]] static std::size_t registeredCount();

    // The registrar of every hot key: makeHotKeyRegistrar() on first use,
    // unless one was installed before.
    [[nodiscard]] static HotKeyRegistrar& registrar();
    // Installs `registrar` for the hot keys made from now on (tests).
    // Requires: no hot key lives.
    static void useRegistrar(std::unique_ptr<HotKeyRegistrar> registrar);

    // Suspends or restores the grabs of every hot key (while a shortcut is
    // being recorded, so that its keys reach the recorder).
    static void setSuspended(bool suspended);

    // Called when a registration that had succeeded is refused later (the
    // portal's answer, or a grab lost while suspended); that hot key then
    // holds no combination.
    static void setRefusalHandler(std::function<void(HotKeyRefusal reason)> handler);

private:
    const Action action_;
    const std::uint32_t id_;
};

}  // namespace quarn
