/*
 * Checks how stored values of different types read as switches, and that the shared store is a
 * single object backed by a file. The first test gives each row its own fake store; the second
 * writes to the real one, so its change stays for the rest of the process.
 */
#include "QuarnApp/AppSettings.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "Platform/Defaults/SettingsFile.hpp"
#include "support/FakeDefaults.hpp"

namespace quarn {
namespace {

TEST(AppSettings, ReadsTheSharedKeysWithTheirAbsentMeanings) {
    struct Row {
        const char* name;
        std::optional<DefaultsValue> stored;
        bool expected;  // of watchFiles and describeImages alike
    };
    // Only a stored Boolean false switches these off. A value of another type counts as absent, so
    // the integer 0 still reads as true.
    const std::vector<Row> rows{
        {"absent", std::nullopt, true},
        {"true", true, true},
        {"false", false, false},
        {"a text, whatever it says", std::string("false"), true},
        {"an integer", std::int64_t{0}, true},
        {"data", DefaultsData{std::byte{0}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::FakeDefaults store;
        if (row.stored) {
            store.set(AppSettings::kWatchFiles, *row.stored);
            store.set(AppSettings::kDescribeImages, *row.stored);
            store.set(AppSettings::kOnboardingCompleted, *row.stored);
        }
        EXPECT_EQ(AppSettings::watchFiles(store), row.expected);
        EXPECT_EQ(AppSettings::describeImages(store), row.expected);
        // "Onboarding.completed" is a plain Boolean read: only a stored true counts.
        const bool completed = row.stored && std::holds_alternative<bool>(*row.stored) && std::get<bool>(*row.stored);
        EXPECT_EQ(store.boolean(AppSettings::kOnboardingCompleted).value_or(false), completed);
    }
    test::FakeDefaults empty;
    EXPECT_EQ(empty.text(AppSettings::kCodeEditor).value_or(""), "");
}

TEST(AppSettings, TheSharedStoreIsOneSettingsFileUnderTheConfigHome) {
    // The test's own XDG_CONFIG_HOME (QtTestMain): the store writes nowhere else.
    Defaults* seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the joins come before the reads, so no lock is
    // needed.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &AppSettings::defaults(); });
    for (auto& thread : threads) thread.join();
    for (Defaults* store : seen) EXPECT_EQ(store, &AppSettings::defaults());

    AppSettings::defaults().set(AppSettings::kDescribeImages, false);
    EXPECT_FALSE(AppSettings::describeImages());
    EXPECT_TRUE(AppSettings::watchFiles());
    // A second object on the same path has to read the file, which shows that the value reached
    // the disk.
    EXPECT_EQ(SettingsFile(SettingsFile::defaultPath()).boolean(AppSettings::kDescribeImages), false);
}

}  // namespace
}  // namespace quarn
