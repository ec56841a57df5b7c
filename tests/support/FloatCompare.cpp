/*
 * Compares two float vectors in one template, which both public overloads instantiate for float or
 * double expectations. It checks the lengths, then scans for the largest difference and judges
 * that against the bound, so a failure reports the worst component rather than the first.
 */
#include "support/FloatCompare.hpp"

#include <cmath>

namespace quarn::test {
namespace {

template <typename Expected>
::testing::AssertionResult within(std::span<const float> actual, std::span<const Expected> expected, double bound) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << actual.size() << " components, expected " << expected.size();
    }
    std::size_t worst = 0;
    double most = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const double difference = std::fabs(double(actual[i]) - double(expected[i]));
        // A NaN compares false with everything, so it would slip past the test below. Two equal
        // infinities also end here, as their difference is NaN.
        if (std::isnan(difference)) {
            return ::testing::AssertionFailure() << "component " << i << " is " << actual[i] << ", expected "
                                                 << expected[i];
        }
        if (difference > most) {
            worst = i;
            most = difference;
        }
    }
    // The bound itself still passes, and two empty vectors succeed because the difference stays 0.
    if (most <= bound) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "component " << worst << " is " << actual[worst] << ", expected "
                                         << expected[worst] << " (difference " << most << ", bound " << bound
                                         << ")";
}

}  // namespace

::testing::AssertionResult componentsWithin(std::span<const float> actual, std::span<const float> expected,
                                            double bound) {
    return within(actual, expected, bound);
}

::testing::AssertionResult componentsWithin(std::span<const float> actual, std::span<const double> expected,
                                            double bound) {
    return within(actual, expected, bound);
}

}  // namespace quarn::test
