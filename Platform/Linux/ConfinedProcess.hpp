// ConfinedProcess: a helper program started with fork and exec under the
// system's limits, talked to over two pipes (its standard input and output),
// and killed when it runs past its time.
//
// The child, between fork and exec (async-signal-safe calls only):
//   1. has the request pipe as standard input, the reply pipe as standard
//      output and /dev/null as standard error; every other descriptor is
//      closed (close_range), whatever its close-on-exec flag;
//   2. runs with RLIMIT_AS (when addressSpaceBytes > 0) and RLIMIT_CORE 0, so
//      that a crash writes no core file;
//   3. has PR_SET_NO_NEW_PRIVS set, and starts with no signal blocked and
//      SIGPIPE at its default.
// (PR_SET_PDEATHSIG is not used: it follows the thread that forked, not this
// process. A helper notices its parent's end by its input's hang-up.)
// The program confines itself further after exec (Sandbox::confine), and sets
// its own CPU-time limit, which grows with each task a reused helper takes.
//
// Thread safety: one thread at a time per object; distinct objects may be
// used at once. Starting is safe in a multithreaded process (exec follows
// fork at once).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Linux/FileDescriptor.hpp"

namespace quarn {

class ConfinedProcess {
public:
    struct Limits {
        std::uint64_t addressSpaceBytes = 0;  // 0: no RLIMIT_AS
    };

    // Whether RLIMIT_AS may bound a child of this build: not under the
    // address sanitizer, whose shadow memory reserves terabytes.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kBoundsAddressSpace = false;
#else
    static constexpr bool kBoundsAddressSpace = true;
#endif

    // How the child ended, once it has.
    struct Exit {
        bool signalled = false;  // true: `code` is the signal's number
        int code = 0;
    };

    using Clock = std::chrono::steady_clock;

    // Starts `program` with `arguments` (argv[1] on); nothing when the pipes
    // cannot be made or fork fails. A program that cannot be executed exits
    // with status 127 at once.
    static std::optional<ConfinedProcess> start(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments, Limits limits);

    ConfinedProcess(ConfinedProcess&& other) noexcept;
    ConfinedProcess& operator=(ConfinedProcess&& other) noexcept;
    ConfinedProcess(const ConfinedProcess&) = delete;
    ConfinedProcess& operator=(const ConfinedProcess&) = delete;
    // Kills and reaps a child that is still running.
    ~ConfinedProcess();

    pid_t pid() const { return pid_; }

    // Writes all of `bytes` to the child's standard input; false when the
    // child has closed it (SIGPIPE is never raised).
    [[nodiscard]] bool send(std::string_view bytes);

    // Appends to `out` what the child writes next, waiting until `deadline`.
    // Returns the bytes read: 0 when the output has ended; nothing when the
    // deadline passed first.
    std::optional<std::size_t> receive(std::string& out, Clock::time_point deadline);

    // The child's resident set in bytes (from /proc), 0 when unknown.
    std::uint64_t residentBytes() const { return residentBytesOf(pid_); }

    // The resident set of the process `pid` in bytes, 0 when unknown.
    static std::uint64_t residentBytesOf(pid_t pid);

    // Kills the child (SIGKILL) and waits for it, at most kKillPatience; how
    // it ended. A child that has not ended by then (held in a call on a file
    // system that stalled, where not even SIGKILL reaches it) is left behind,
    // reaped by a thread of its own whenever it ends, and counts as killed.
    static constexpr std::chrono::seconds kKillPatience{2};
    Exit kill();

    // Waits for the child to end after its output ended; how it ended.
    Exit wait();

private:
    ConfinedProcess(pid_t pid, FileDescriptor input, FileDescriptor output);
    void reset() noexcept;
    void forget() noexcept;  // the child is no longer ours: no pid, no pipes

    pid_t pid_ = -1;
    FileDescriptor input_;   // the child's standard input
    FileDescriptor output_;  // the child's standard output
};

}  // namespace quarn
