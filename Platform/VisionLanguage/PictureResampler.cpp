/*
 * Resizes an RGBA bitmap by turning each dimension that changes into a table of integer weights
 * and running one pass over the picture for it. Nearest skips the tables and copies pixels; the
 * other filters work on premultiplied colours when some pixel is not opaque. A pass builds its
 * table before its lines are shared out, so the workers only read it, and each line writes its own
 * part of the output.
 */
#include "Platform/VisionLanguage/PictureResampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "Platform/Tensor/ComputePool.hpp"

namespace quarn::PictureResampler {
namespace {

// A weight of 1.0 is 4194304, and 255 times that is 1069547520, about half of what an int32 holds;
// the rest is headroom for filters whose negative weights make the positive ones add up to more
// than 1.
constexpr int kPrecisionBits = 22;
constexpr std::size_t kChannels = 4;
// Output lines per piece of work: enough to outweigh handing a piece out.
constexpr std::size_t kLinesPerPiece = 16;

double sinc(double x) {
    // The limit at zero, where the division below would be 0 / 0.
    if (x == 0.0) return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

// A sinc windowed by one three times as wide. Its negative lobes can carry a sum outside 0..255,
// which clip8() cuts off.
double lanczos(double x) { return -3.0 <= x && x < 3.0 ? sinc(x) * sinc(x / 3) : 0.0; }

double bicubic(double x) {
    // The cubic's free parameter. The pieces meet at x = 1, where both give 0, and the outer one
    // is negative: -0.0625 at x = 1.5.
    constexpr double a = -0.5;
    x = std::fabs(x);
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1;
    if (x < 2.0) return (((x - 5) * x + 8) * x - 4) * a;
    return 0.0;
}

// Open on the left and closed on the right, so a source pixel on the border of two outputs counts
// once: from 3 pixels to 2, the middle one lies at 0.5 for output 0 and at -0.5 for output 1.
double box(double x) { return x > -0.5 && x <= 0.5 ? 1.0 : 0.0; }

double bilinear(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

double hamming(double x) {
    x = std::fabs(x);
    if (x == 0.0) return 1.0;
    if (x >= 1.0) return 0.0;
    x *= std::numbers::pi;
    return std::sin(x) / x * (0.54 + 0.46 * std::cos(x));
}

struct Filter {
    // The half-width in source pixels when nothing is reduced; tapsFor() scales it for a shrink.
    double support;
    double (*weight)(double);
};

Filter filterOf(Resampling resampling) {
    switch (resampling) {
        case Resampling::Box: return {0.5, box};
        case Resampling::Bilinear: return {1.0, bilinear};
        case Resampling::Hamming: return {1.0, hamming};
        case Resampling::Bicubic: return {2.0, bicubic};
        case Resampling::Lanczos:
        // resize() takes Nearest elsewhere before it needs a filter, so this case only completes
        // the switch.
        case Resampling::Nearest: break;
    }
    return {3.0, lanczos};
}

// The fixed-point weights of every output position along one dimension:
// output o reads count[o] source positions from first[o] on, with the
// weights at o * stride.
struct Taps {
    std::vector<std::size_t> first, count;
    std::size_t stride = 0;
    std::vector<std::int32_t> weights;
};

Taps tapsFor(std::size_t in, std::size_t out, Resampling resampling) {
    const Filter filter = filterOf(resampling);
    const double scale = static_cast<double>(in) / static_cast<double>(out);
    // An enlargement has a scale below 1; holding filterScale at 1 keeps the filter at its natural
    // width, so that it still reaches neighbouring pixels to interpolate between.
    const double filterScale = std::max(scale, 1.0), support = filter.support * filterScale, inverse = 1.0 / filterScale;
    Taps taps;
    // Room for the widest window, so every output has a slot of equal size. Bilinear from 8 to 4
    // has support 2 and stride 5; output 1 has its centre at 3 and reads the four positions 1 to
    // 4.
    taps.stride = static_cast<std::size_t>(std::ceil(support)) * 2 + 1;
    taps.weights.assign(out * taps.stride, 0);
    std::vector<double> weights(taps.stride);
    for (std::size_t o = 0; o < out; ++o) {
        const double center = (static_cast<double>(o) + 0.5) * scale;
        // Truncated toward zero, as the library's (int) casts do.
        const auto low = static_cast<std::size_t>(std::max(0, static_cast<int>(center - support + 0.5)));
        const auto high = std::min(in, static_cast<std::size_t>(std::max(0, static_cast<int>(center + support + 0.5))));
        // Dividing by the sum of the weights inside the picture keeps brightness even at the
        // edges, where the window is cut short. In the 8 to 4 case the weights 0.25, 0.75, 0.75,
        // 0.25 add up to 2 and become 0.125, 0.375, 0.375, 0.125.
        double total = 0;
        for (std::size_t i = low; i < high; ++i) total += weights[i - low] = filter.weight((static_cast<double>(i) - center + 0.5) * inverse);
        for (std::size_t i = 0; i + low < high; ++i) {
            const double w = (total != 0.0 ? weights[i] / total : weights[i]) * (1 << kPrecisionBits);
            // The cast truncates toward zero, so the half takes the weight's sign: -2.6 becomes
            // -3.1 and then -3, where adding 0.5 would give -2.
            taps.weights[o * taps.stride + i] = static_cast<std::int32_t>(w < 0 ? w - 0.5 : w + 0.5);
        }
        taps.first.push_back(low);
        taps.count.push_back(high - low);
    }
    return taps;
}

std::uint8_t clip8(std::int32_t sum) {
    if (sum <= 0) return 0;
    return static_cast<std::uint8_t>(std::min(255, sum >> kPrecisionBits));
}

// One half in fixed point. Starting each sum with it makes the truncating shift in clip8() round
// to nearest: 99.6 becomes 100.1 and then 100.
constexpr std::int32_t kHalf = 1 << (kPrecisionBits - 1);

// Runs lines [0, count) in pieces of kLinesPerPiece over the compute pool.
template <class Line>
void forEachLine(std::size_t count, Line&& line) {
    ComputePool::shared().run((count + kLinesPerPiece - 1) / kLinesPerPiece, [&](std::size_t piece) {
        for (std::size_t i = piece * kLinesPerPiece; i < std::min(count, (piece + 1) * kLinesPerPiece); ++i) line(i);
    });
}

Bitmap horizontalPass(const Bitmap& in, int width, Resampling resampling) {
    const Taps taps = tapsFor(static_cast<std::size_t>(in.width), static_cast<std::size_t>(width), resampling);
    Bitmap out(width, in.height);
    forEachLine(static_cast<std::size_t>(in.height), [&](std::size_t y) {
        const std::uint8_t* row = in.rgba.data() + y * in.bytesPerRow();
        std::uint8_t* target = out.rgba.data() + y * out.bytesPerRow();
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            std::int32_t sum[kChannels] = {kHalf, kHalf, kHalf, kHalf};
            const std::int32_t* k = &taps.weights[x * taps.stride];
            const std::uint8_t* source = row + taps.first[x] * kChannels;
            for (std::size_t i = 0; i < taps.count[x]; ++i)
                for (std::size_t c = 0; c < kChannels; ++c) sum[c] += source[i * kChannels + c] * k[i];
            for (std::size_t c = 0; c < kChannels; ++c) target[x * kChannels + c] = clip8(sum[c]);
        }
    });
    return out;
}

Bitmap verticalPass(const Bitmap& in, int height, Resampling resampling) {
    const Taps taps = tapsFor(static_cast<std::size_t>(in.height), static_cast<std::size_t>(height), resampling);
    Bitmap out(in.width, height);
    const std::size_t rowBytes = in.bytesPerRow();
    forEachLine(static_cast<std::size_t>(height), [&](std::size_t y) {
        // One sum per byte of the output row. Adding whole source rows in turn reads memory in
        // order instead of jumping a row for each tap.
        std::vector<std::int32_t> sum(rowBytes, kHalf);
        for (std::size_t i = 0; i < taps.count[y]; ++i) {
            const std::int32_t k = taps.weights[y * taps.stride + i];
            const std::uint8_t* source = in.rgba.data() + (taps.first[y] + i) * rowBytes;
            for (std::size_t j = 0; j < rowBytes; ++j) sum[j] += source[j] * k;
        }
        std::uint8_t* target = out.rgba.data() + y * rowBytes;
        for (std::size_t j = 0; j < rowBytes; ++j) target[j] = clip8(sum[j]);
    });
    return out;
}

bool isOpaque(const Bitmap& picture) {
    for (std::size_t i = 3; i < picture.rgba.size(); i += kChannels)
        if (picture.rgba[i] != 255) return false;
    return true;
}

// c * a / 255, rounded, in the library's integer form.
void premultiply(Bitmap& picture) {
    for (std::size_t i = 0; i < picture.rgba.size(); i += kChannels) {
        const unsigned alpha = picture.rgba[i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            // Divides by 255 with shifts: colour 200 at alpha 128 gives t = 25728, and (100 +
            // 25728) >> 8 = 100.
            const unsigned t = picture.rgba[i + c] * alpha + 128;
            picture.rgba[i + c] = static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
        }
    }
}

// c * 255 / a, truncated and clamped; fully clear and opaque pixels stay.
void unpremultiply(Bitmap& picture) {
    for (std::size_t i = 0; i < picture.rgba.size(); i += kChannels) {
        const unsigned alpha = picture.rgba[i + 3];
        if (alpha == 0 || alpha == 255) continue;
        // The passes can leave a colour above its alpha, hence the clamp: 120 at alpha 100 would
        // give 306.
        for (std::size_t c = 0; c < 3; ++c)
            picture.rgba[i + c] = static_cast<std::uint8_t>(std::min(255u, 255u * picture.rgba[i + c] / alpha));
    }
}

Bitmap nearest(const Bitmap& in, int width, int height) {
    Bitmap out(width, height);
    const double sx = static_cast<double>(in.width) / width, sy = static_cast<double>(in.height) / height;
    for (int y = 0; y < height; ++y) {
        // Samples at the output pixel's centre: from 5 rows to 2, the rows taken are 1 (from 1.25)
        // and 3 (from 3.75).
        const int from = std::min(in.height - 1, static_cast<int>((y + 0.5) * sy));
        for (int x = 0; x < width; ++x) {
            const int column = std::min(in.width - 1, static_cast<int>((x + 0.5) * sx));
            std::copy_n(&in.rgba[(static_cast<std::size_t>(from) * in.bytesPerRow()) + static_cast<std::size_t>(column) * kChannels],
                        kChannels, &out.rgba[static_cast<std::size_t>(y) * out.bytesPerRow() + static_cast<std::size_t>(x) * kChannels]);
        }
    }
    return out;
}

}  // namespace

Bitmap resize(const Bitmap& picture, int width, int height, Resampling resampling) {
    if (picture.width == width && picture.height == height) return picture;
    if (resampling == Resampling::Nearest) return nearest(picture, width, height);
    // Premultiplying leaves an opaque picture as it is; skipping it saves a copy.
    const bool opaque = isOpaque(picture);
    Bitmap premultiplied;
    if (!opaque) {
        premultiplied = picture;
        premultiply(premultiplied);
    }
    const Bitmap& source = opaque ? picture : premultiplied;
    // The order matters because the first pass rounds to 8 bits before the second reads it.
    Bitmap out = width != picture.width ? horizontalPass(source, width, resampling) : source;
    if (height != picture.height) out = verticalPass(out, height, resampling);
    if (!opaque) unpremultiply(out);
    return out;
}

}  // namespace quarn::PictureResampler
