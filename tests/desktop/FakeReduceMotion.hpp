// FakeReduceMotion: a ReduceMotion a test switches, for tests of animations.
#pragma once

#include "Platform/ReduceMotion/ReduceMotion.hpp"

namespace quarn::test {

class FakeReduceMotion final : public ReduceMotion {
public:
    explicit FakeReduceMotion(bool on = false) : on_(on) {}

    bool isOn() const override { return on_; }
    bool hasSettled() const override { return true; }

    // Switches it, emitting changed() when that changes it.
    void setOn(bool on) {
        if (on == on_) return;
        on_ = on;
        emit changed(on);
    }

private:
    bool on_;
};

}  // namespace quarn::test
