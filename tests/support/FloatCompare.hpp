// FloatCompare: comparisons of float vectors that two code paths computed.
//
// A matrix product's rounding depends on how the BLAS kernel splits and
// orders its sums, and that follows the operands' shapes (a text embedded
// alone or in a padded batch), the number of threads and the kernel OpenBLAS
// chose for the processor (OPENBLAS_CORETYPE). Results of different paths are
// therefore equal only within a bound, never bit for bit; tests compare them
// here, component by component.
//
// Thread safety: pure functions.
#pragma once

#include <gtest/gtest.h>

#include <span>

namespace quarn::test {

// The bound for any component of one unit vector computed along two paths
// that differ only in the order of their sums (batch shape, thread count,
// BLAS kernel). float carries 24 significant bits, a step of 6e-8 just below
// 1.0, and the tiny test encoders give vectors that differ by about one such
// step: 6.7e-8 at most, measured over 17 of OpenBLAS's x86-64 kernel families
// with batches of up to 512 positions. Real faults move components far more:
// padding that reaches a text's tokens moves them by 3e-2 to 6e-2, and
// another text's vector is 0.1 away. 1e-6 is fifteen times the rounding and
// a thirty-thousandth of the smallest fault.
inline constexpr double kUnitVectorTolerance = 1e-6;

// Success iff `actual` and `expected` have the same length and no component
// differs by more than `bound`; a failure names the component that differs
// most and both its values.
[[nodiscard]] ::testing::AssertionResult componentsWithin(std::span<const float> actual,
                                                          std::span<const float> expected, double bound);
[[nodiscard]] ::testing::AssertionResult componentsWithin(std::span<const float> actual,
                                                          std::span<const double> expected, double bound);

}  // namespace quarn::test
