/*
 * Runs a helper program in a child process and exchanges bytes with it over two pipes. start()
 * prepares the pipes and arguments, forks, and hands the pid and the parent's pipe ends to a
 * ConfinedProcess; send() and receive() then carry the traffic. kill() or wait() finishes it, and
 * both call forget() once the child is reaped or left to a thread. A pid_ of -1 marks an object
 * without a child, for which both return an empty Exit at once.
 */
#include "Platform/Linux/ConfinedProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <system_error>
#include <thread>

#include "Platform/Linux/ChildSignals.hpp"

namespace quarn {
namespace {

struct Pipe {
    FileDescriptor read, write;
};

// Close-on-exec is set as the pipe is made, so a program that another thread starts at that moment
// cannot inherit an end and hold the pipe open.
std::optional<Pipe> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeChild(int input, int output, int null, const char* program, char* const* argv,
                              ConfinedProcess::Limits limits) {
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0) {
        ::_exit(127);
    }
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ChildSignals::reset();
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (limits.addressSpaceBytes > 0) {
        const rlimit space{limits.addressSpaceBytes, limits.addressSpaceBytes};
        ::setrlimit(RLIMIT_AS, &space);
    }
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    ::execv(program, argv);
    ::_exit(127);
}

ConfinedProcess::Exit exitOf(int status) {
    if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
    return {false, WIFEXITED(status) ? WEXITSTATUS(status) : 0};
}

}  // namespace

std::optional<ConfinedProcess> ConfinedProcess::start(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments, Limits limits) {
    auto requests = makePipe();
    auto replies = makePipe();
    FileDescriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!requests || !replies || !null) return std::nullopt;
    // Everything the child needs is made before fork: it may not allocate.
    const std::string path = program.string();
    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `words`, which must therefore be complete by now and
    // stay unchanged until execv.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) becomeChild(requests->read.get(), replies->write.get(), null.get(), path.c_str(), argv.data(), limits);
    // The child's two ends close in the parent when `requests` and `replies` go out of scope; if
    // the reply's write end stayed open here, receive() would never see the output end.
    return ConfinedProcess(pid, std::move(requests->write), std::move(replies->read));
}

ConfinedProcess::ConfinedProcess(pid_t pid, FileDescriptor input, FileDescriptor output)
    : pid_(pid), input_(std::move(input)), output_(std::move(output)) {}

ConfinedProcess::ConfinedProcess(ConfinedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), input_(std::move(other.input_)), output_(std::move(other.output_)) {}

ConfinedProcess& ConfinedProcess::operator=(ConfinedProcess&& other) noexcept {
    if (this != &other) {
        // Must come before pid_ is overwritten, or the old child could no longer be killed or
        // reaped.
        reset();
        pid_ = std::exchange(other.pid_, -1);
        input_ = std::move(other.input_);
        output_ = std::move(other.output_);
    }
    return *this;
}

ConfinedProcess::~ConfinedProcess() { reset(); }

void ConfinedProcess::reset() noexcept {
    if (pid_ > 0) static_cast<void>(kill());
}

bool ConfinedProcess::send(std::string_view bytes) {
    // A child that died leaves a pipe without reader, and a write to it would
    // raise SIGPIPE in this process: the signal is blocked on this thread for
    // the write and a pending one taken back.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool ok = true;
    while (ok && !bytes.empty()) {
        const ssize_t wrote = ::write(input_.get(), bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        // A write may take only part: after 60,000 of 100,000 bytes, the next turn sends the other
        // 40,000.
        if (ok) bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    if (!ok && errno == EPIPE) {
        // A zero timeout takes a pending signal without waiting for one. It must happen before the
        // old mask is restored, which would deliver the signal.
        const timespec now{};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

std::optional<std::size_t> ConfinedProcess::receive(std::string& out, Clock::time_point deadline) {
    for (;;) {
        // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd watch{output_.get(), POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0 && errno != EINTR) return 0;
        if (ready <= 0) continue;
        char buffer[1 << 16];
        const ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A read error is reported like the end of the output.
        if (got <= 0) return 0;
        out.append(buffer, static_cast<std::size_t>(got));
        return static_cast<std::size_t>(got);
    }
}

std::uint64_t ConfinedProcess::residentBytesOf(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    // statm counts in pages: 2,500 resident pages of 4,096 bytes make 10,240,000 bytes.
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

ConfinedProcess::Exit ConfinedProcess::kill() {
    if (pid_ <= 0) return {};
    // A pidfd becomes readable when its process ends, which gives poll() a wait with a time limit
    // that waitpid() lacks. A child that had already exited with 3 is still reported as {false,
    // 3}, since wait() reads its real status.
    FileDescriptor ending(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    ::kill(pid_, SIGKILL);
    pollfd ended{ending.get(), POLLIN, 0};
    const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(kKillPatience);
    // Without a pidfd (an old kernel) the wait is not bounded.
    if (!ending || ::poll(&ended, 1, static_cast<int>(patience.count())) != 0) return wait();
    try {
        std::thread([pid = pid_] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        return wait();  // no thread to leave it to
    }
    forget();
    return {true, SIGKILL};
}

// Has no time limit, and the child's input stays open meanwhile, so the child must be ending by
// itself.
ConfinedProcess::Exit ConfinedProcess::wait() {
    if (pid_ <= 0) return {};
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    forget();
    return exitOf(status);
}

// Once the child is reaped the system may give its pid to another process, so pid_ must be cleared
// or a later kill() could hit a stranger.
void ConfinedProcess::forget() noexcept {
    pid_ = -1;
    input_ = FileDescriptor();
    output_ = FileDescriptor();
}

}  // namespace quarn
