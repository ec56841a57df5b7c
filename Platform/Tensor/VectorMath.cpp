#include "Platform/Tensor/VectorMath.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

// The array loops are compiled once per instruction-set level, each with
// lane vectors as wide as that level's registers (a vector wider than the
// registers is split by the compiler, and spills); the level is picked when
// the program starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUARN_VECTOR_LEVELS 1
#endif

// The lane vectors are wider than the baseline's registers; they never cross
// a function boundary that is not inlined, so the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quarn::VectorMath {
namespace {

// Vectors of kLanes floats: 16 fill one AVX-512 register, 8 an AVX one, 4
// an SSE one.
template <std::size_t kLanes>
struct LaneTypes {
    typedef float Floats __attribute__((vector_size(kLanes * sizeof(float))));
    typedef std::int32_t Ints __attribute__((vector_size(kLanes * sizeof(float))));
    typedef std::uint32_t Bits __attribute__((vector_size(kLanes * sizeof(float))));
};

// The functions on vectors of kLanes floats.
template <std::size_t kLanes>
struct Lanes {
    using Floats = typename LaneTypes<kLanes>::Floats;
    using Ints = typename LaneTypes<kLanes>::Ints;
    using Bits = typename LaneTypes<kLanes>::Bits;

    [[gnu::always_inline]] static Floats splat(float value) { return Floats{} + value; }

    // e^x = 2^n * e^r, n = round(x / ln 2), |r| <= ln 2 / 2, e^r from the
    // minimax polynomial of the Cephes library's expf; ln 2 is split in two so
    // that n * ln 2 is subtracted without rounding error. 2^n is added to
    // e^r's exponent bits: from the smallest normal float's ln up to 88, n
    // lies in [-126, 127], and e^r >= 1 where n is -126, so the result is the
    // normal float y * 2^n exactly. The lanes below that range come out of
    // the arithmetic as anything and are set to 0 last. kNonPositive: the
    // caller's x are all at most 0 (nothing to clamp above).
    template <bool kNonPositive = false>
    [[gnu::always_inline]] static Floats expLanes(Floats x) {
        constexpr float kLowest = -87.336544f;  // ln of the smallest normal float
        const Bits underflow = std::bit_cast<Bits>(x < kLowest);
        if constexpr (!kNonPositive) x = x > 88.0f ? splat(88.0f) : x;
        // Adding 1.5 * 2^23 rounds to an integer, which the low mantissa bits then hold.
        constexpr float kRound = 12582912.0f;
        const Floats shifted = x * 1.44269504088896341f + kRound;
        const Floats n = shifted - kRound;
        const Bits exponent = std::bit_cast<Bits>(shifted) - std::bit_cast<std::uint32_t>(kRound);
        const Floats r = (x - n * 0.693359375f) - n * -2.12194440e-4f;
        Floats p = splat(1.9875691500e-4f);
        p = p * r + 1.3981999507e-3f;
        p = p * r + 8.3334519073e-3f;
        p = p * r + 4.1665795894e-2f;
        p = p * r + 1.6666665459e-1f;
        p = p * r + 5.0000001201e-1f;
        const Floats y = p * r * r + r + 1.0f;
        return std::bit_cast<Floats>((std::bit_cast<Bits>(y) + (exponent << 23)) & ~underflow);
    }

    // erf as an odd degree-13 polynomial over an even degree-8 one on [-4, 4]
    // (beyond it erf is 1 to float precision), the fit XLA and Eigen use.
    [[gnu::always_inline]] static Floats erfLanes(Floats x) {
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

    [[gnu::always_inline]] static Floats geluLanes(Floats x) {
        return 0.5f * x * (1.0f + erfLanes(x * 0.70710678118654752f));
    }

    // Calls lanes(v, valid) on every vector of `data` (the last partial one
    // through a zero-padded copy whose first `valid` lanes are data) and stores
    // what it returns back.
    template <typename Lanes>
    [[gnu::always_inline]] static void sweep(float* data, std::size_t count, Lanes lanes) {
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

    // The lanes of `v` from `valid` on set to `fill`: one compare and blend,
    // where a store per lane would send the vector through memory.
    [[gnu::always_inline]] static Floats fillTail(Floats v, std::size_t valid, float fill) {
        Ints index{};
        for (std::size_t lane = 0; lane < kLanes; ++lane) index[lane] = static_cast<std::int32_t>(lane);  // folded
        return index < static_cast<std::int32_t>(valid) ? v : splat(fill);
    }

    [[gnu::always_inline]] static float horizontalMax(Floats v) {
        float top = v[0];
        for (std::size_t lane = 1; lane < kLanes; ++lane) top = std::max(top, v[lane]);
        return top;
    }

    [[gnu::always_inline]] static float horizontalSum(Floats v) {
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

    // The sum of term(v, valid) over the vectors v of data[0, count) (the
    // last partial one zero-padded, its first `valid` lanes data), in four
    // compensated sums that take the vectors in turn: four chains of
    // dependent additions where one would wait on each addition's latency.
    template <typename Term>
    [[gnu::always_inline]] static float compensatedTotal(const float* data, std::size_t count, Term term) {
        CompensatedSum sums[4];
        std::size_t i = 0;
        for (; i + 4 * kLanes <= count; i += 4 * kLanes)
#pragma GCC unroll 4
            for (std::size_t j = 0; j < 4; ++j) {
                Floats v;
                std::memcpy(&v, data + i + j * kLanes, sizeof v);
                sums[j].add(term(v, kLanes));
            }
        for (; i < count; i += kLanes) {
            const std::size_t valid = std::min(kLanes, count - i);
            Floats v = splat(0.0f);
            std::memcpy(&v, data + i, valid * sizeof(float));
            sums[0].add(term(v, valid));
        }
        // Merged lane by lane first: adding up a sum's lanes one at a time
        // costs as much as a pass over a row.
        for (std::size_t j = 1; j < 4; ++j) {
            sums[0].add(sums[j].sum);
            sums[0].add(-sums[j].error);
        }
        return sums[0].total();
    }

    [[gnu::always_inline]] static void layerNorm(float* data, std::size_t count, const float* gamma, const float* beta,
                                                 float eps) {
        const float mean = compensatedTotal(data, count, [](Floats v, std::size_t) __attribute__((always_inline)) {
                               return v;  // padding lanes are 0
                           }) / static_cast<float>(count);
        const float squares = compensatedTotal(data, count, [&](Floats v, std::size_t valid) __attribute__((always_inline)) {
            const Floats deviation = fillTail(v - mean, valid, 0.0f);
            return deviation * deviation;
        });
        const float scale = 1.0f / __builtin_sqrtf(squares / static_cast<float>(count) + eps);
        std::size_t offset = 0;
        sweep(data, count, [&](Floats v, std::size_t valid) __attribute__((always_inline)) {
            Floats g = splat(0.0f), b = splat(0.0f);
            std::memcpy(&g, gamma + offset, valid * sizeof(float));
            std::memcpy(&b, beta + offset, valid * sizeof(float));
            offset += valid;
            return (v - mean) * scale * g + b;
        });
    }

    [[gnu::always_inline]] static void softmax(float* data, std::size_t count) {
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
            const Floats e = expLanes<true>(fillTail(v, valid, kNegativeInfinity) - most);
            sum += e;
            return e;
        });
        const float inverse = 1.0f / horizontalSum(sum);
        sweep(data, count, [&](Floats v, std::size_t) __attribute__((always_inline)) { return v * inverse; });
    }

    [[gnu::always_inline]] static void exp(float* data, std::size_t count) {
        sweep(data, count, [](Floats v, std::size_t) __attribute__((always_inline)) { return expLanes(v); });
    }

    [[gnu::always_inline]] static void erf(float* data, std::size_t count) {
        sweep(data, count, [](Floats v, std::size_t) __attribute__((always_inline)) { return erfLanes(v); });
    }

    [[gnu::always_inline]] static void gelu(float* data, std::size_t count) {
        sweep(data, count, [](Floats v, std::size_t) __attribute__((always_inline)) { return geluLanes(v); });
    }
};

}  // namespace

#if QUARN_VECTOR_LEVELS
#define QUARN_AT_LEVEL(level) __attribute__((target("arch=" level)))

namespace {

// The lane count of the widest level this processor runs.
std::size_t levelLanes() {
    static const std::size_t lanes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("x86-64-v4") ? 16 : __builtin_cpu_supports("x86-64-v3") ? 8 : 4;
    }();
    return lanes;
}

}  // namespace

// name##InPlace runs Lanes<n>::name compiled for the level of n lanes.
#define QUARN_AT_EVERY_LEVEL(name, params, args)                                   \
    namespace {                                                                    \
    QUARN_AT_LEVEL("x86-64-v4") void name##16 params { Lanes<16>::name args; }     \
    QUARN_AT_LEVEL("x86-64-v3") void name##8 params { Lanes<8>::name args; }       \
    void name##4 params { Lanes<4>::name args; }                                   \
    }                                                                              \
    void name##InPlace params {                                                    \
        const std::size_t lanes = levelLanes();                                    \
        lanes == 16 ? name##16 args : lanes == 8 ? name##8 args : name##4 args;    \
    }
#else
#define QUARN_AT_EVERY_LEVEL(name, params, args) \
    void name##InPlace params { Lanes<16>::name args; }
#endif

QUARN_AT_EVERY_LEVEL(layerNorm, (float* data, std::size_t count, const float* gamma, const float* beta, float eps),
                     (data, count, gamma, beta, eps))
QUARN_AT_EVERY_LEVEL(softmax, (float* data, std::size_t count), (data, count))
QUARN_AT_EVERY_LEVEL(exp, (float* data, std::size_t count), (data, count))
QUARN_AT_EVERY_LEVEL(erf, (float* data, std::size_t count), (data, count))
QUARN_AT_EVERY_LEVEL(gelu, (float* data, std::size_t count), (data, count))

}  // namespace quarn::VectorMath
