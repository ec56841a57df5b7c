// ToolProcess: the built `quarn` tool (or another built program) run as a
// child process in this process's environment, its standard output read
// through a pipe and its standard error written to a file, so that a test can
// watch the output as it comes and signal the child meanwhile.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/Eventually.hpp"

namespace quarn::test {

class ToolProcess {
public:
    // Starts the tool with `arguments`; a failure to start is a test failure
    // (started() is then false).
    ToolProcess(const std::vector<std::string>& arguments, const std::filesystem::path& errorFile);
    // The same with another built program in the tool's place.
    ToolProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& errorFile);
    // Kills and reaps a child that is still running.
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // Reads standard output until `done` holds for what was read so far, the
    // output ends, or `limit` has passed (then the child is killed and the
    // test fails). Returns what was read.
    const std::string& readUntil(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds limit = kPatience);

    void signal(int number) const;

    // Reads the rest of the output and waits for the child: its exit status,
    // or -1 when a signal ended it.
    int finish();

    const std::string& output() const { return output_; }
    std::vector<std::string> lines() const;

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

}  // namespace quarn::test
