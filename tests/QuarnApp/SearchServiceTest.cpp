#include "QuarnApp/SearchService.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace quarn {
namespace {

// defaultPath() is computed once per process, so each row asks a fresh child.
std::string pathInChild(const std::optional<std::string>& quarnDB, const std::optional<std::string>& dataHome) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        ::setenv("HOME", "/home/anna", 1);
        quarnDB ? ::setenv("QUARN_DB", quarnDB->c_str(), 1) : ::unsetenv("QUARN_DB");
        dataHome ? ::setenv("XDG_DATA_HOME", dataHome->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
        const QByteArray first = SearchService::defaultPath().toUtf8();
        // Computed once: a later change of the environment is not seen.
        ::setenv("QUARN_DB", "/elsewhere.sqlite", 1);
        const QByteArray second = SearchService::defaultPath().toUtf8();
        const QByteArray answer = first == second ? first : QByteArray("changed");
        const bool written = ::write(ends[1], answer.data(), std::size_t(answer.size())) == answer.size();
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, std::size_t(n));
    ::close(ends[0]);
    ::waitpid(child, nullptr, 0);
    return answer;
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
