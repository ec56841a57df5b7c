// The main of the Qt test programs: GoogleTest runs inside a QApplication, so
// widgets, timers, D-Bus and queued signals work in every test.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery, which runs without the tests'
    // environment) needs no display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
