#include "StageImages.hpp"

#include <QDir>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace quarn::test {

QImage render(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

QString keepIfFailed(const QImage& image, const QString& label) {
    if (!testing::Test::HasFailure() && !std::getenv("QUARN_KEEP_TEST_IMAGES")) return {};
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    QDir().mkpath(QStringLiteral("test-images"));
    QString name = QStringLiteral("%1.%2-%3").arg(info->test_suite_name(), info->name(), label);
    name.replace('/', '_');
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("test-images/%1.png").arg(name));
    image.save(path);
    std::cerr << "kept " << path.toStdString() << '\n';
    return path;
}

int colourDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

}  // namespace quarn::test
