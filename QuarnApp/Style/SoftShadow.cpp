/*
 * Renders a shape into a padded transparent image and softens it with box blurs. of() sizes the
 * image by reach(), fills the shape and hands the pixels to blur(), which runs blurLines() over
 * the rows and then over the columns of that result. Each line is copied out, passed through
 * boxPass() three times and written back.
 */
#include "QuarnApp/Style/SoftShadow.hpp"

#include <QPainter>
#include <array>
#include <cmath>
#include <vector>

namespace quarn::SoftShadow {
namespace {

// The width of each of three box blurs that together approximate a Gaussian
// of `sigma` (the usual d = ⌊σ · 3√(2π) / 4 + ½⌋).
int boxWidth(qreal sigma) { return std::max(1, int(std::floor(sigma * 3 * std::sqrt(2 * M_PI) / 4 + 0.5))); }

// One box pass of odd `width` over one line of pixels (alpha, red, green,
// blue); what lies beyond the line's ends counts as clear.
void boxPass(std::vector<std::array<int, 4>>& line, int width) {
    const int length = int(line.size());
    const int half = width / 2;
    std::vector<std::array<int, 4>> out(line.size());
    std::array<long, 4> sum{};
    auto at = [&](int i) -> const std::array<int, 4>& {
        static const std::array<int, 4> clear{};
        return i < 0 || i >= length ? clear : line[std::size_t(i)];
    };
    // Fills the window centred on pixel 0; the loop below then slides it, so the cost per pixel
    // does not grow with the width.
    for (int i = -half; i <= half; ++i)
        for (int c = 0; c < 4; ++c) sum[c] += at(i)[c];
    const int span = 2 * half + 1;
    for (int i = 0; i < length; ++i) {
        // Division rounds down for all four channels alike, so a premultiplied colour never ends
        // up above its alpha.
        for (int c = 0; c < 4; ++c) out[std::size_t(i)][c] = int(sum[c] / span);
        // With width 3, going from pixel 0 to 1 adds pixel 2 and drops pixel -1, which reads as
        // clear.
        for (int c = 0; c < 4; ++c) sum[c] += at(i + half + 1)[c] - at(i - half)[c];
    }
    line.swap(out);
}

void blurLines(QImage& image, bool rows, int width) {
    const int lines = rows ? image.height() : image.width();
    const int length = rows ? image.width() : image.height();
    std::vector<std::array<int, 4>> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < length; ++i) {
            const QRgb pixel = rows ? reinterpret_cast<const QRgb*>(image.constScanLine(l))[i]
                                    : reinterpret_cast<const QRgb*>(image.constScanLine(i))[l];
            line[std::size_t(i)] = {qAlpha(pixel), qRed(pixel), qGreen(pixel), qBlue(pixel)};
        }
        for (int pass = 0; pass < 3; ++pass) boxPass(line, width);
        for (int i = 0; i < length; ++i) {
            const auto& p = line[std::size_t(i)];
            const QRgb pixel = qRgba(p[1], p[2], p[3], p[0]);
            if (rows) reinterpret_cast<QRgb*>(image.scanLine(l))[i] = pixel;
            else reinterpret_cast<QRgb*>(image.scanLine(i))[l] = pixel;
        }
    }
}

}  // namespace

qreal reach(qreal radius) { return std::ceil(radius * 1.5) + 1; }

void blur(QImage& image, qreal radius) {
    if (radius <= 0 || image.isNull()) return;
    // blurLines() reads scan lines as 32-bit QRgb values, so other formats must be converted
    // first.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Setting the lowest bit makes the width odd, so the window has a centre pixel: 8 becomes 9.
    const int width = boxWidth(radius / 2) | 1;
    blurLines(image, true, width);
    blurLines(image, false, width);
}

Image of(const QPainterPath& shape, const QColor& colour, qreal radius, qreal devicePixelRatio) {
    const qreal margin = reach(radius);
    const QRectF bounds = shape.boundingRect().adjusted(-margin, -margin, margin, margin);
    const QSize pixels(int(std::ceil(bounds.width() * devicePixelRatio)),
                       int(std::ceil(bounds.height() * devicePixelRatio)));
    if (pixels.isEmpty()) return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter's scope ends before blur() rewrites the pixels.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(devicePixelRatio, devicePixelRatio);
        painter.translate(-bounds.topLeft());
        painter.fillPath(shape, colour);
    }
    // blur() counts device pixels: radius 8 at ratio 2 is 16.
    blur(image, radius * devicePixelRatio);
    image.setDevicePixelRatio(devicePixelRatio);
    return {image, bounds.topLeft()};
}

}  // namespace quarn::SoftShadow
