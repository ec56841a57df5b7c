// FakeLoginItem: a LoginItem held in memory, whose enabling and disabling can
// be made to fail, for tests of the settings window's launch-at-login switch.
#pragma once

#include "Platform/LoginItem/LoginItem.hpp"

namespace quarn::test {

class FakeLoginItem final : public LoginItem {
public:
    bool isEnabled() const override { return enabled; }
    std::optional<QString> enable() override { return change(true); }
    std::optional<QString> disable() override { return change(false); }

    bool enabled = false;
    std::optional<QString> failure;  // when set, every change fails with it

private:
    std::optional<QString> change(bool on) {
        if (failure) return failure;
        enabled = on;
        return std::nullopt;
    }
};

}  // namespace quarn::test
