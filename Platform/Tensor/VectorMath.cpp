#include "Platform/Tensor/VectorMath.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

// The array loops are compiled once per instruction-set level; the dynamic
// loader picks the widest the processor runs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUARN_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define QUARN_VECTOR_CLONES
#endif

// The lane vectors are wider than the baseline's registers; they never cross
// a function boundary that is not inlined, so the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quarn::VectorMath {
namespace {

// Eight lanes: one AVX register or two SSE ones; the compiler splits each
// operation for the instructions a clone targets. Not sixteen: GCC 12 takes
// comparisons of vectors wider than the AVX clone's registers apart lane by
// lane through the stack, which made its softmax some 8 ns a value.
constexpr std::size_t kLanes = 8;
using Floats = float __attribute__((vector_size(kLanes * sizeof(float))));
using Ints = std::int32_t __attribute__((vector_size(kLanes * sizeof(float))));

[[gnu::always_inline]] inline Floats splat(float value) { return Floats{} + value; }

// e^x = 2^n * e^r, n = round(x / ln 2), |r| <= ln 2 / 2, e^r from the
// minimax polynomial of the Cephes library's expf; ln 2 is split in two so
// that n * ln 2 is subtracted without rounding error.
[[gnu::always_inline]] inline Floats expLanes(Floats x) {
    constexpr float kLowest = -87.336544f;  // ln of the smallest normal float
    const Ints underflow = x < kLowest;
    x = x < kLowest ? splat(kLowest) : x;
    x = x > 88.0f ? splat(88.0f) : x;
    // Adding 1.5 * 2^23 rounds to an integer, which the low mantissa bits then hold.
    constexpr float kRound = 12582912.0f;
    const Floats shifted = x * 1.44269504088896341f + kRound;
    const Floats n = shifted - kRound;
    const Ints exponent = std::bit_cast<Ints>(shifted) - std::bit_cast<std::int32_t>(kRound);
    const Floats r = (x - n * 0.693359375f) - n * -2.12194440e-4f;
    Floats p = splat(1.9875691500e-4f);
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const Floats y = p * r * r + r + 1.0f;
    const Floats scale = std::bit_cast<Floats>((exponent + 127) << 23);
    return underflow ? splat(0.0f) : y * scale;
}

// erf as an odd degree-13 polynomial over an even degree-8 one on [-4, 4]
// (beyond it erf is 1 to float precision), the fit XLA and Eigen use.
[[gnu::always_inline]] inline Floats erfLanes(Floats x) {
    x = x < -4.0f ? splat(-4.0f) : x;
    x = x > 4.0f ? splat(4.0f) : x;
    const Floats x2 = x * x;
    Floats p = splat(-2.72614225801306e-10f);
    p = p * x2 + 2.77068142495902e-08f;
    p = p * x2 + -2.10102402082508e-06f;
    p = p * x2 + -5.69250639462346e-05f;
    p = p * x2 + -7.34990630326855e-04f;
    p = p * x2 + -2.95459980854025e-03f;
    p = p * x2 + -1.60960333262415e-02f;
    p = p * x;
    Floats q = splat(-1.45660718464996e-05f);
    q = q * x2 + -2.13374055278905e-04f;
    q = q * x2 + -1.68282697438203e-03f;
    q = q * x2 + -7.37332916720468e-03f;
    q = q * x2 + -1.42647390514189e-02f;
    return p / q;
}

[[gnu::always_inline]] inline Floats geluLanes(Floats x) {
    return 0.5f * x * (1.0f + erfLanes(x * 0.70710678118654752f));
}

// Calls lanes(v, valid) on every vector of `data` (the last partial one
// through a zero-padded copy whose first `valid` lanes are data) and stores
// what it returns back.
template <typename Lanes>
[[gnu::always_inline]] inline void sweep(float* data, std::size_t count, Lanes lanes) {
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        Floats v;
        std::memcpy(&v, data + i, sizeof v);
        v = lanes(v, kLanes);
        std::memcpy(data + i, &v, sizeof v);
    }
    if (i == count) return;
    Floats v = splat(0.0f);
    std::memcpy(&v, data + i, (count - i) * sizeof(float));
    v = lanes(v, count - i);
    std::memcpy(data + i, &v, (count - i) * sizeof(float));
}

// The lanes of `v` from `valid` on set to `fill`.
[[gnu::always_inline]] inline Floats fillTail(Floats v, std::size_t valid, float fill) {
    for (std::size_t lane = valid; lane < kLanes; ++lane) v[lane] = fill;
    return v;
}

[[gnu::always_inline]] inline float horizontalMax(Floats v) {
    float top = v[0];
    for (std::size_t lane = 1; lane < kLanes; ++lane) top = std::max(top, v[lane]);
    return top;
}

[[gnu::always_inline]] inline float horizontalSum(Floats v) {
    float sum = 0.0f;
    for (std::size_t lane = 0; lane < kLanes; ++lane) sum += v[lane];
    return sum;
}

// A sum of vectors carried with its rounding error (Kahan), lane by lane.
struct CompensatedSum {
    Floats sum = splat(0.0f), error = splat(0.0f);

    [[gnu::always_inline]] void add(Floats v) {
        const Floats corrected = v - error;
        const Floats next = sum + corrected;
        error = (next - sum) - corrected;
        sum = next;
    }

    // The lanes' sums added up, compensated too.
    [[gnu::always_inline]] float total() const {
        float total = 0.0f, carried = 0.0f;
        for (std::size_t lane = 0; lane < 2 * kLanes; ++lane) {
            const float corrected = (lane < kLanes ? sum[lane] : -error[lane - kLanes]) - carried;
            const float next = total + corrected;
            carried = (next - total) - corrected;
            total = next;
        }
        return total;
    }
};

}  // namespace

QUARN_VECTOR_CLONES void layerNormInPlace(float* data, std::size_t count, const float* gamma, const float* beta, float eps) {
    CompensatedSum sum;
    sweep(data, count, [&](Floats v, std::size_t) __attribute__((always_inline)) {  // padding lanes are 0
        sum.add(v);
        return v;
    });
    const float mean = sum.total() / static_cast<float>(count);
    CompensatedSum squares;
    sweep(data, count, [&](Floats v, std::size_t valid) __attribute__((always_inline)) {
        const Floats deviation = fillTail(v - mean, valid, 0.0f);
        squares.add(deviation * deviation);
        return v;
    });
    const float scale = 1.0f / __builtin_sqrtf(squares.total() / static_cast<float>(count) + eps);
    std::size_t offset = 0;
    sweep(data, count, [&](Floats v, std::size_t valid) __attribute__((always_inline)) {
        Floats g = splat(0.0f), b = splat(0.0f);
        std::memcpy(&g, gamma + offset, valid * sizeof(float));
        std::memcpy(&b, beta + offset, valid * sizeof(float));
        offset += valid;
        return (v - mean) * scale * g + b;
    });
}

QUARN_VECTOR_CLONES void softmaxInPlace(float* data, std::size_t count) {
    constexpr float kNegativeInfinity = -__builtin_inff();
    Floats top = splat(kNegativeInfinity);
    sweep(data, count, [&](Floats v, std::size_t valid) __attribute__((always_inline)) {
        const Floats padded = fillTail(v, valid, kNegativeInfinity);
        top = padded > top ? padded : top;
        return v;
    });
    const float most = horizontalMax(top);
    Floats sum = splat(0.0f);
    sweep(data, count, [&](Floats v, std::size_t valid) __attribute__((always_inline)) {
        // Padding lanes hold -infinity - most: their e^ is 0.
        const Floats e = expLanes(fillTail(v, valid, kNegativeInfinity) - most);
        sum += e;
        return e;
    });
    const float inverse = 1.0f / horizontalSum(sum);
    sweep(data, count, [&](Floats v, std::size_t) __attribute__((always_inline)) { return v * inverse; });
}

QUARN_VECTOR_CLONES void expInPlace(float* data, std::size_t count) {
    sweep(data, count, [](Floats v, std::size_t) __attribute__((always_inline)) { return expLanes(v); });
}

QUARN_VECTOR_CLONES void erfInPlace(float* data, std::size_t count) {
    sweep(data, count, [](Floats v, std::size_t) __attribute__((always_inline)) { return erfLanes(v); });
}

QUARN_VECTOR_CLONES void geluInPlace(float* data, std::size_t count) {
    sweep(data, count, [](Floats v, std::size_t) __attribute__((always_inline)) { return geluLanes(v); });
}

}  // namespace quarn::VectorMath
