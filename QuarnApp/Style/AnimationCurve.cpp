#include "QuarnApp/Style/AnimationCurve.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quarn {

namespace {

struct ControlPoints {
    double x1, y1, x2, y2;
};

ControlPoints controlPoints(AnimationCurve::Kind kind) {
    switch (kind) {
        case AnimationCurve::Kind::easeIn: return {0.42, 0, 1, 1};
        case AnimationCurve::Kind::easeOut: return {0, 0, 0.58, 1};
        case AnimationCurve::Kind::easeInOut: return {0.42, 0, 0.58, 1};
        case AnimationCurve::Kind::spring: break;
    }
    return {0, 0, 1, 1};
}

// One coordinate of the cubic from (0, 0) to (1, 1) with the control
// coordinates a and b, at parameter s; and its derivative.
double bezier(double a, double b, double s) {
    const double r = 1 - s;
    return 3 * r * r * s * a + 3 * r * s * s * b + s * s * s;
}

double bezierSlope(double a, double b, double s) {
    const double r = 1 - s;
    return 3 * r * r * a + 6 * r * s * (b - a) + 3 * s * s * (1 - b);
}

// The parameter at which the curve's x is `x`. x(s) rises monotonically for
// control x within [0, 1]: Newton's steps, with bisection where they stall.
double parameterAt(const ControlPoints& c, double x) {
    double s = x;
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(c.x1, c.x2, s) - x;
        if (std::abs(error) < 1e-9) return s;
        const double slope = bezierSlope(c.x1, c.x2, s);
        if (std::abs(slope) < 1e-6) break;
        s -= error / slope;
    }
    double low = 0, high = 1;
    s = x;
    for (int i = 0; i < 60 && high - low > 1e-12; ++i) {
        if (bezier(c.x1, c.x2, s) < x) low = s; else high = s;
        s = (low + high) / 2;
    }
    return s;
}

// A spring counts as settled once its offset stays below this fraction of the
// size of the change and its speed below this fraction per radian.
constexpr double kSettled = 0.001;
// Springs are sampled this often (seconds) while looking for the settling time.
constexpr double kSettleStep = 0.001;
// No spring runs longer than this (seconds).
constexpr double kLongestSpring = 60;

}  // namespace

AnimationCurve::AnimationCurve(Kind kind, double seconds, double damping)
    : kind_(kind), seconds_(seconds), damping_(damping), restDuration_(duration(1.0, 0.0)) {}

AnimationCurve AnimationCurve::easeIn(double seconds) { return {Kind::easeIn, seconds, 0}; }
AnimationCurve AnimationCurve::easeOut(double seconds) { return {Kind::easeOut, seconds, 0}; }
AnimationCurve AnimationCurve::easeInOut(double seconds) { return {Kind::easeInOut, seconds, 0}; }
AnimationCurve AnimationCurve::spring(double response, double dampingFraction) {
    return {Kind::spring, response, dampingFraction};
}

double AnimationCurve::progress(double elapsed) const {
    if (elapsed <= 0) return 0;
    if (elapsed >= duration()) return 1;
    return 1 - motion(elapsed, 1, 0).offset;
}

double AnimationCurve::cubicProgress(double fraction) const {
    const ControlPoints c = controlPoints(kind_);
    return bezier(c.y1, c.y2, parameterAt(c, std::clamp(fraction, 0.0, 1.0)));
}

AnimationCurve::Motion AnimationCurve::motion(double elapsed, double startOffset, double startVelocity) const {
    if (seconds_ <= 0) return {0, 0};
    if (elapsed <= 0) return {startOffset, kind_ == Kind::spring ? startVelocity : 0};
    if (kind_ == Kind::spring) return springMotion(elapsed, startOffset, startVelocity);
    const double fraction = elapsed / seconds_;
    if (fraction >= 1) return {0, 0};
    const ControlPoints c = controlPoints(kind_);
    const double s = parameterAt(c, fraction);
    const double dx = bezierSlope(c.x1, c.x2, s);
    const double slope = dx > 1e-9 ? bezierSlope(c.y1, c.y2, s) / dx : 0;
    return {startOffset * (1 - bezier(c.y1, c.y2, s)), -startOffset * slope / seconds_};
}

// The damped oscillator d'' + 2ζω d' + ω² d = 0 from d(0) = x0, d'(0) = v0.
AnimationCurve::Motion AnimationCurve::springMotion(double t, double x0, double v0) const {
    const double omega = 2 * std::numbers::pi / seconds_;
    const double zeta = damping_;
    if (std::abs(zeta - 1) < 1e-9) {
        const double b = v0 + omega * x0;
        const double decay = std::exp(-omega * t);
        return {decay * (x0 + b * t), decay * (v0 - omega * b * t)};
    }
    if (zeta < 1) {
        const double a = zeta * omega;
        const double wd = omega * std::sqrt(1 - zeta * zeta);
        const double b = (v0 + a * x0) / wd;
        const double decay = std::exp(-a * t);
        const double c = std::cos(wd * t), s = std::sin(wd * t);
        return {decay * (x0 * c + b * s), decay * (v0 * c - (a * b + x0 * wd) * s)};
    }
    const double root = omega * std::sqrt(zeta * zeta - 1);
    const double r1 = -zeta * omega + root, r2 = -zeta * omega - root;
    const double c2 = (v0 - r1 * x0) / (r2 - r1), c1 = x0 - c2;
    const double e1 = std::exp(r1 * t), e2 = std::exp(r2 * t);
    return {c1 * e1 + c2 * e2, c1 * r1 * e1 + c2 * r2 * e2};
}

double AnimationCurve::duration(double startOffset, double startVelocity) const {
    if (seconds_ <= 0) return 0;
    if (kind_ != Kind::spring) return seconds_;
    const double omega = 2 * std::numbers::pi / seconds_;
    const double size = std::max(std::abs(startOffset), std::abs(startVelocity) / omega);
    if (size == 0) return 0;
    // Sampled in time: settled from the first moment after which the offset
    // and the speed stay inside the bound for a whole undamped period, after
    // which the decaying envelope keeps them there.
    const double bound = kSettled * size;
    double settledSince = -1;
    for (double t = 0; t < kLongestSpring; t += kSettleStep) {
        const Motion m = springMotion(t, startOffset, startVelocity);
        const bool inside = std::abs(m.offset) < bound && std::abs(m.velocity) / omega < bound;
        if (!inside) settledSince = -1;
        else if (settledSince < 0) settledSince = t;
        if (settledSince >= 0 && t - settledSince >= seconds_) return settledSince;
    }
    return kLongestSpring;
}

}  // namespace quarn
