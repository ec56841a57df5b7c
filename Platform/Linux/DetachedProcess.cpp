#include "Platform/Linux/DetachedProcess.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Linux/ChildSignals.hpp"
#include "Platform/Linux/DescriptorLimit.hpp"
#include "Platform/Linux/FileDescriptor.hpp"

namespace quarn::DetachedProcess {
namespace {

constexpr int kReport = 3;  // the program's descriptor that tells why exec failed

// Runs in the grandchild between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeProgram(int null, int report, const char* program, char* const* argv) {
    if (::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0 ||
        ::dup2(report, kReport) < 0 || ::fcntl(kReport, F_SETFD, FD_CLOEXEC) < 0)
        ::_exit(127);
    ::syscall(SYS_close_range, unsigned(kReport + 1), ~0U, 0U);
    ChildSignals::reset();
    DescriptorLimit::restoreInChild();
    ::execv(program, argv);
    const int error = errno;
    static_cast<void>(::write(kReport, &error, sizeof error));
    ::_exit(127);
}

}  // namespace

bool start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    FileDescriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int fds[2];
    if (!null || ::pipe2(fds, O_CLOEXEC) != 0) return false;
    FileDescriptor reportRead(fds[0]), reportWrite(fds[1]);
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The child starts a session and forks the program, then ends at once:
    // the program is nobody's child here, and no one need wait for it.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (::setsid() < 0) ::_exit(127);
        const pid_t grandchild = ::fork();
        if (grandchild == 0) becomeProgram(null.get(), reportWrite.get(), words[0].c_str(), argv.data());
        ::_exit(grandchild < 0 ? 127 : 0);
    }
    reportWrite = FileDescriptor();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(reportRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == sizeof error) {
        errno = error;
        return false;
    }
    return true;
}

}  // namespace quarn::DetachedProcess
