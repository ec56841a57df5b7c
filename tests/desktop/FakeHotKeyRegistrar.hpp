// FakeHotKeyRegistrar: a HotKeyRegistrar in memory, for tests of the hot key
// and of what registers shortcuts. A test scripts refusals and presses:
//   auto fake = std::make_unique<test::FakeHotKeyRegistrar>();
//   auto& registrar = *fake;
//   HotKey::useRegistrar(std::move(fake));
//   registrar.refuse(49, 0x800, HotKeyRefusal::taken);
//   registrar.press(40, 0x800);
#pragma once

#include <map>
#include <vector>

#include "Platform/HotKey/HotKeyRegistrar.hpp"

namespace quarn::test {

class FakeHotKeyRegistrar final : public HotKeyRegistrar {
public:
    struct Combination {
        std::uint16_t keyCode;
        std::uint32_t modifiers;
        friend bool operator==(const Combination&, const Combination&) = default;
        friend auto operator<=>(const Combination&, const Combination&) = default;
    };

    std::optional<HotKeyRefusal> registerKey(std::uint32_t id, std::uint16_t keyCode,
                                             std::uint32_t modifiers) override {
        const Combination combination{keyCode, modifiers};
        attempts_.push_back(id);
        if (const auto refused = refusals_.find(combination); refused != refusals_.end()) return refused->second;
        for (const auto& [other, held] : registered_)
            if (held == combination) return HotKeyRefusal::taken;
        registered_[id] = combination;
        return std::nullopt;
    }
    void unregisterKey(std::uint32_t id) override { registered_.erase(id); }
    void setSuspended(bool suspended) override {
        suspended_ = suspended;
        suspensions_.push_back(suspended);
    }

    // From now on, registering `keyCode` with `modifiers` fails with `reason`.
    void refuse(std::uint16_t keyCode, std::uint32_t modifiers, HotKeyRefusal reason) {
        refusals_[{keyCode, modifiers}] = reason;
    }
    // Presses the combination: reported for the id that holds it, if any, and
    // not while suspended.
    void press(std::uint16_t keyCode, std::uint32_t modifiers, std::uint32_t time = 0) const {
        if (suspended_) return;
        for (const auto& [id, held] : registered_)
            if (held == Combination{keyCode, modifiers}) reportPress(id, time);
    }
    // Reports a press of `id` whether or not it is registered.
    void pressID(std::uint32_t id, std::uint32_t time = 0) const { reportPress(id, time); }
    // Refuses the registration of `id` afterwards, as a portal may.
    void refuseLater(std::uint32_t id, HotKeyRefusal reason) {
        registered_.erase(id);
        reportRefusal(id, reason);
    }

    // The ids of every registration asked for, in order, refused ones included.
    const std::vector<std::uint32_t>& attempts() const { return attempts_; }
    const std::map<std::uint32_t, Combination>& registered() const { return registered_; }
    bool suspended() const { return suspended_; }
    // Every setSuspended() argument, in order.
    const std::vector<bool>& suspensions() const { return suspensions_; }

private:
    std::map<Combination, HotKeyRefusal> refusals_;
    std::map<std::uint32_t, Combination> registered_;
    std::vector<std::uint32_t> attempts_;
    std::vector<bool> suspensions_;
    bool suspended_ = false;
};

}  // namespace quarn::test
