// AnimationTransaction: the animation that goes with a group of changes.
//
// A model that changes several properties as one animated step makes them
// inside withAnimation(); the views that observe those properties read
// currentAnimation() in their change slots and animate what they draw with
// it. Changes made outside any transaction are not animated.
//
//   withAnimation(AnimationCurve::easeOut(0.12), [&] { setKeyPressed(true); });
//
// Thread safety: main thread only.
#pragma once

#include <functional>
#include <optional>

#include "QuarnApp/Style/AnimationCurve.hpp"

namespace quarn {

// Runs `changes` with `curve` as the current animation, then restores the one
// before (transactions nest).
void withAnimation(const AnimationCurve& curve, const std::function<void()>& changes);

// The curve of the innermost running transaction; none outside them.
[[nodiscard]] std::optional<AnimationCurve> currentAnimation();

}  // namespace quarn
