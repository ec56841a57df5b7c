/*
 * Starts a program with posix_spawn, collects its standard output through a pipe and waits for its
 * end. pid_ and out_ stay at -1 unless the spawn succeeded, and the methods test them before
 * touching the child or the pipe. readUntil appends to output_, which lines splits; finish drains
 * the pipe, reaps the child and clears pid_, so that the destructor does not signal a reaped
 * process.
 */
#include "support/ToolProcess.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

extern char** environ;

namespace quarn::test {

ToolProcess::ToolProcess(const std::vector<std::string>& arguments, const std::filesystem::path& errorFile)
    : ToolProcess(std::filesystem::path(QUARN_BINARY_DIR) / "bin" / "quarn", arguments, errorFile) {}

ToolProcess::ToolProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& errorFile) {
    const std::string tool = program.string();
    if (!std::filesystem::exists(tool)) {
        ADD_FAILURE() << tool << " is not built";
        return;
    }
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    // Pointers are taken only once argv is complete, since growing it could move the strings. The
    // list must end in a null pointer.
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the new program; the duplicate on
    // descriptor 1 survives. The parent must close its write end after the spawn, or reading would
    // never meet the end of output.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ADD_FAILURE() << "cannot start " << tool;
        return;
    }
    pid_ = pid;
    out_ = out[0];
}

ToolProcess::~ToolProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
}

const std::string& ToolProcess::readUntil(const std::function<bool(const std::string&)>& done,
                                          std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out_ >= 0 && !done(output_)) {
        pollfd fd{out_, POLLIN, 0};
        // Waits 100 ms at most, so the deadline is checked even while the child is silent.
        if (::poll(&fd, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(out_);
                out_ = -1;
                break;
            }
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // This is the member function, which signals the child.
            signal(SIGKILL);
            ADD_FAILURE() << "the tool did not finish";
            break;
        }
    }
    return output_;
}

void ToolProcess::signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
}

int ToolProcess::finish() {
    // A condition that never holds reads to the end of output, within the default limit. Draining
    // comes before waiting because a child blocked on a full pipe could not exit.
    readUntil([](const std::string&) { return false; });
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> ToolProcess::lines() const {
    std::vector<std::string> lines;
    std::istringstream stream(output_);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

}  // namespace quarn::test
