#include "Platform/VisionLanguage/PicturePreprocessor.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quarn::PicturePreprocessor {
namespace {

double sinc(double x) {
    if (x == 0) return 1;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double cubic(double x) {
    constexpr double a = -0.5;
    x = std::fabs(x);
    if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
    if (x < 2) return (((x - 5) * x + 8) * x - 4) * a;
    return 0;
}

struct Filter {
    double support;
    double (*weight)(double);
};

Filter filterOf(Resampling resampling) {
    switch (resampling) {
        case Resampling::Box: return {0.5, [](double x) { return x > -0.5 && x <= 0.5 ? 1.0 : 0.0; }};
        case Resampling::Bilinear: return {1.0, [](double x) { return std::max(0.0, 1 - std::fabs(x)); }};
        case Resampling::Hamming:
            return {1.0, [](double x) {
                        x = std::fabs(x);
                        return x >= 1 ? 0.0 : sinc(x) * (0.54 + 0.46 * std::cos(std::numbers::pi * x));
                    }};
        case Resampling::Bicubic: return {2.0, cubic};
        case Resampling::Lanczos:
        case Resampling::Nearest: break;
    }
    return {3.0, [](double x) { return std::fabs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0; }};
}

// For each output position: the first source index and the normalised
// weights of the source pixels it reads.
struct Coefficients {
    std::vector<std::size_t> first;
    std::vector<std::vector<double>> weights;
};

Coefficients coefficients(std::size_t in, std::size_t out, Resampling resampling) {
    Coefficients result;
    const double scale = static_cast<double>(in) / static_cast<double>(out);
    if (resampling == Resampling::Nearest) {
        for (std::size_t x = 0; x < out; ++x) {
            result.first.push_back(std::min(in - 1, static_cast<std::size_t>((static_cast<double>(x) + 0.5) * scale)));
            result.weights.push_back({1.0});
        }
        return result;
    }
    const Filter filter = filterOf(resampling);
    const double filterScale = std::max(scale, 1.0), support = filter.support * filterScale;
    for (std::size_t x = 0; x < out; ++x) {
        const double center = (static_cast<double>(x) + 0.5) * scale;
        const auto low = static_cast<std::size_t>(std::max(0.0, std::floor(center - support + 0.5)));
        const auto high = std::min(in, static_cast<std::size_t>(std::max(0.0, std::floor(center + support + 0.5))));
        std::vector<double> weights;
        double total = 0;
        for (std::size_t i = low; i < high; ++i) {
            weights.push_back(filter.weight((static_cast<double>(i) - center + 0.5) / filterScale));
            total += weights.back();
        }
        if (total != 0)
            for (double& w : weights) w /= total;
        result.first.push_back(low);
        result.weights.push_back(std::move(weights));
    }
    return result;
}

std::uint8_t toByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); }

// One pass along rows (`horizontal`) or columns of an RGB image.
std::vector<std::uint8_t> pass(const std::vector<std::uint8_t>& in, std::size_t width, std::size_t height, std::size_t target,
                               bool horizontal, Resampling resampling) {
    const Coefficients k = coefficients(horizontal ? width : height, target, resampling);
    const std::size_t outWidth = horizontal ? target : width, outHeight = horizontal ? height : target;
    std::vector<std::uint8_t> out(outWidth * outHeight * 3);
    for (std::size_t y = 0; y < outHeight; ++y)
        for (std::size_t x = 0; x < outWidth; ++x) {
            const std::size_t o = horizontal ? x : y;
            double sum[3] = {0, 0, 0};
            for (std::size_t i = 0; i < k.weights[o].size(); ++i) {
                const std::size_t s = k.first[o] + i;
                const std::uint8_t* pixel = &in[((horizontal ? y : s) * width + (horizontal ? s : x)) * 3];
                for (int c = 0; c < 3; ++c) sum[c] += k.weights[o][i] * pixel[c];
            }
            for (int c = 0; c < 3; ++c) out[(y * outWidth + x) * 3 + static_cast<std::size_t>(c)] = toByte(sum[c]);
        }
    return out;
}

}  // namespace

std::vector<std::uint8_t> resizeRGB(const Bitmap& picture, int width, int height, Resampling resampling) {
    const auto w = static_cast<std::size_t>(picture.width), h = static_cast<std::size_t>(picture.height);
    std::vector<std::uint8_t> rgb(w * h * 3);
    for (std::size_t i = 0; i < w * h; ++i) {
        const std::uint8_t* p = &picture.rgba[i * 4];
        for (int c = 0; c < 3; ++c)  // over white: c * a + 255 * (1 - a)
            rgb[i * 3 + static_cast<std::size_t>(c)] = toByte((p[c] * p[3] + 255.0 * (255 - p[3])) / 255.0);
    }
    if (w != static_cast<std::size_t>(width)) rgb = pass(rgb, w, h, static_cast<std::size_t>(width), true, resampling);
    if (h != static_cast<std::size_t>(height))
        rgb = pass(rgb, static_cast<std::size_t>(width), h, static_cast<std::size_t>(height), false, resampling);
    return rgb;
}

std::vector<float> tile(const Bitmap& picture, const ImageProcessing& processing) {
    const int side = static_cast<int>(processing.tileSize);
    const auto rgb = resizeRGB(picture, side, side, processing.resampling);
    std::vector<float> values(rgb.size());
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        const std::size_t c = i % 3;
        values[i] = (static_cast<float>(rgb[i]) * processing.rescaleFactor - processing.mean[c]) / processing.std[c];
    }
    return values;
}

}  // namespace quarn::PicturePreprocessor
