// The helpers' seccomp filter, installed by a probe program as a helper
// installs it: sockets, process creation and exec are refused with EPERM,
// threads still start.
#include "Platform/Linux/Sandbox.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>

#include "Platform/Linux/ConfinedProcess.hpp"

namespace quarn {
namespace {

const std::filesystem::path kProbe = QUARN_BINARY_DIR "/tests/helpers/quarn_sandbox_probe";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRefusesProcesses = false;  // the leak checker clones a process of its own
#else
constexpr bool kRefusesProcesses = true;
#endif

// What the probe printed: each call's name and its errno (0: it succeeded).
std::map<std::string, int> probe() {
    auto process = ConfinedProcess::start(kProbe, {}, {});
    EXPECT_TRUE(process.has_value());
    if (!process) return {};
    std::string output;
    const auto deadline = ConfinedProcess::Clock::now() + std::chrono::minutes(2);
    while (true) {
        const auto got = process->receive(output, deadline);
        if (!got || *got == 0) break;
    }
    const ConfinedProcess::Exit exit = process->wait();
    EXPECT_FALSE(exit.signalled);
    EXPECT_EQ(exit.code, 0);
    std::map<std::string, int> calls;
    std::istringstream lines(output);
    std::string name;
    int value = 0;
    while (lines >> name >> value) calls[name] = value;
    return calls;
}

TEST(Sandbox, RefusesSocketsProcessesAndExecButNotThreads) {
    const std::map<std::string, int> calls = probe();
    ASSERT_EQ(calls.count("confined"), 1U);
    ASSERT_EQ(calls.at("confined"), 1) << "the kernel refused the filter";
    // The errno each call ends with; 0: it succeeded. The program the probe
    // executes does not exist.
    struct Row {
        const char* call;
        int error;
    } rows[] = {
        {"socket", EPERM},
        {"socketpair", EPERM},
        {"fork", kRefusesProcesses ? EPERM : 0},
        {"execve", kRefusesProcesses ? EPERM : ENOENT},
        {"thread", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        ASSERT_EQ(calls.count(row.call), 1U);
        EXPECT_EQ(calls.at(row.call), row.error);
    }
}

}  // namespace
}  // namespace quarn
