// Keeps the image a failing test drew in the working folder, beside the
// test's log, for a person to look at.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

namespace quarn::test {

inline void keepImageIfFailed(const QImage& image, const char* name) {
    if (!::testing::Test::HasFailure()) return;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString file = QStringLiteral("%1.%2.%3.png").arg(info->test_suite_name(), info->name(), name);
    image.save(file);
}

}  // namespace quarn::test
