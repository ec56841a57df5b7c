/*
 * Checks which base directories come out of given environment variables, and which folders count
 * as the program's own. Both tests work from tables inside a ScopedEnvironment that first fixes
 * HOME, so every fallback path is known beforehand. Variables are set before any lookup is called,
 * and several environments pass through one process, so a lookup that kept its first answer would
 * fail the later rows.
 */
#include "Platform/Linux/BaseDirectories.hpp"

#include <gtest/gtest.h>

#include "support/ScopedEnvironment.hpp"

namespace quarn {
namespace {

TEST(BaseDirectories, AbsoluteVariablesCountAndRelativeOnesAreIgnored) {
    test::ScopedEnvironment environment("HOME", "/home/anna");
    struct Row {
        const char* name;
        std::optional<std::string> config, data, runtime, quarnDB;
        std::filesystem::path expectedConfig, expectedData, expectedDatabase;
        std::optional<std::filesystem::path> expectedRuntime;
    };
    // The relative rule stops at the XDG variables: a relative QUARN_DB is expected back
    // unchanged, as relative/index.db, not replaced by the default under the data folder.
    const std::vector<Row> rows{
        {"unset", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/home/anna/.config",
         "/home/anna/.local/share", "/home/anna/.local/share/Quarn/m0.sqlite", std::nullopt},
        {"absolute", "/cfg", "/data", "/run/user/7", "", "/cfg", "/data", "/data/Quarn/m0.sqlite", "/run/user/7"},
        {"relative", "cfg", "data", "run", std::nullopt, "/home/anna/.config", "/home/anna/.local/share",
         "/home/anna/.local/share/Quarn/m0.sqlite", std::nullopt},
        {"QUARN_DB", std::nullopt, "/data", std::nullopt, "relative/index.db", "/home/anna/.config", "/data",
         "relative/index.db", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::pair<const char*, const std::optional<std::string>*> variables[] = {
            {"XDG_CONFIG_HOME", &row.config}, {"XDG_DATA_HOME", &row.data},
            {"XDG_RUNTIME_DIR", &row.runtime}, {"QUARN_DB", &row.quarnDB}};
        for (const auto& [name, value] : variables) {
            // Null unsets the variable, while "" sets it to nothing: the "absolute" row has an
            // empty QUARN_DB and still expects the path under /data. Every row sets or unsets all
            // four, so no value leaks in from the row before.
            if (*value)
                environment.set(name, **value);
            else
                environment.unset(name);
        }
        EXPECT_EQ(BaseDirectories::configHome(), row.expectedConfig);
        EXPECT_EQ(BaseDirectories::dataHome(), row.expectedData);
        EXPECT_EQ(BaseDirectories::runtimeDir(), row.expectedRuntime);
        EXPECT_EQ(BaseDirectories::indexDatabasePath(), row.expectedDatabase);
    }
}

TEST(BaseDirectories, OwnFoldersAreTheQuarnFoldersOfDataAndConfigOnly) {
    test::ScopedEnvironment environment("HOME", "/home/anna");
    environment.set("XDG_DATA_HOME", "/data");
    environment.unset("XDG_CONFIG_HOME");
    // Paths are compared after normalising, so a trailing slash or x/.. makes no difference, but
    // letter case does. /home/anna/.local/share/Quarn is not own here because XDG_DATA_HOME has
    // moved the data folder to /data.
    const struct {
        const char* folder;
        bool own;
    } rows[] = {
        {"/data/Quarn", true},         {"/data/Quarn/", true},          {"/data/x/../Quarn", true},
        {"/home/anna/.config/Quarn", true}, {"/data", false},           {"/data/Quarn/sub", false},
        {"/home/anna/.local/share/Quarn", false}, {"/data/quarn", false}, {"/tmp/Quarn", false},
    };
    for (const auto& row : rows) EXPECT_EQ(BaseDirectories::isOwnFolder(row.folder), row.own) << row.folder;
}

}  // namespace
}  // namespace quarn
