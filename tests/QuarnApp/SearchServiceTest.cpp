#include "QuarnApp/SearchService.hpp"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <optional>
#include <string>

namespace quarn {
namespace {

// defaultPath() is computed once per process, and this one computed its own
// before the tests began: each row asks a fresh process (the probe), which
// also says "changed" when a later change of the environment was seen.
std::string pathInChild(const std::optional<std::string>& quarnDB, const std::optional<std::string>& dataHome) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", "/home/anna");
    quarnDB ? environment.insert("QUARN_DB", QString::fromStdString(*quarnDB)) : environment.remove("QUARN_DB");
    dataHome ? environment.insert("XDG_DATA_HOME", QString::fromStdString(*dataHome)) : environment.remove("XDG_DATA_HOME");
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(QUARN_BINARY_DIR "/tests/quarn_default_path_probe"), {});
    EXPECT_TRUE(probe.waitForFinished(120'000)) << probe.errorString().toStdString();
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    return probe.readAllStandardOutput().toStdString();
}

TEST(SearchService, TheDefaultPathFollowsQuarnDBThenTheDataHome) {
    struct Row {
        const char* name;
        std::optional<std::string> quarnDB, dataHome;
        std::string expected;
    };
    const std::vector<Row> rows{
        {"unset", std::nullopt, std::nullopt, "/home/anna/.local/share/Quarn/m0.sqlite"},
        {"empty", "", "/data", "/data/Quarn/m0.sqlite"},
        {"set", "/tmp/other index.sqlite", "/data", "/tmp/other index.sqlite"},
        {"relative data home", std::nullopt, "data", "/home/anna/.local/share/Quarn/m0.sqlite"},
        {"tilde kept", "~/x", "/data", "~/x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pathInChild(row.quarnDB, row.dataHome), row.expected);
    }
}

}  // namespace
}  // namespace quarn
