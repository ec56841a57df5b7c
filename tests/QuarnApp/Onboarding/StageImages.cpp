/*
 * Turns widgets into images, saves them for a failed test and measures their colours.
 * contrastingShare() asks contrastRatio() about each pixel, which in turn compares two relative
 * luminances.
 */
#include "StageImages.hpp"

#include <QDir>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

namespace quarn::test {

QImage render(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

QString keepIfFailed(const QImage& image, const QString& label) {
    // Asks about the running test, so it has to be called from within one: current_test_info() is
    // null outside.
    if (!testing::Test::HasFailure() && !std::getenv("QUARN_KEEP_TEST_IMAGES")) return {};
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    QDir().mkpath(QStringLiteral("test-images"));
    QString name = QStringLiteral("%1.%2-%3").arg(info->test_suite_name(), info->name(), label);
    // Parameterised tests have slashes in their names, which would read as folders in the path.
    name.replace('/', '_');
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("test-images/%1.png").arg(name));
    image.save(path);
    std::cerr << "kept " << path.toStdString() << '\n';
    return path;
}

int colourDistance(QRgb a, QRgb b) {
    // Alpha is ignored: (10, 20, 30) and (12, 50, 30) are 30 apart.
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

namespace {

double relativeLuminance(QRgb colour) {
    const auto linear = [](int channel) {
        const double value = channel / 255.0;
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) + 0.0722 * linear(qBlue(colour));
}

}  // namespace

double contrastRatio(QRgb a, QRgb b) {
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    // Taking the larger luminance as the numerator makes the order of the colours irrelevant.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

double contrastingShare(const QImage& image, QRgb ground) {
    // A null image has no pixels, and the division below would be by zero.
    if (image.isNull()) return 0;
    qsizetype contrasting = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) contrasting += contrastRatio(image.pixel(x, y), ground) >= 3.0;
    return double(contrasting) / double(image.width() * image.height());
}

}  // namespace quarn::test
