#include "QuarnApp/Style/AnimationTransaction.hpp"

namespace quarn {

namespace {

// Only the main thread runs transactions.
std::optional<AnimationCurve>& current() {
    static std::optional<AnimationCurve> curve;
    return curve;
}

// Restores the outer transaction's curve, also when `changes` throws.
class Restore {
public:
    explicit Restore(std::optional<AnimationCurve> outer) : outer_(outer) {}
    ~Restore() { current() = outer_; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    std::optional<AnimationCurve> outer_;
};

}  // namespace

void withAnimation(const AnimationCurve& curve, const std::function<void()>& changes) {
    const Restore restore(current());
    current() = curve;
    changes();
}

std::optional<AnimationCurve> currentAnimation() { return current(); }

}  // namespace quarn
