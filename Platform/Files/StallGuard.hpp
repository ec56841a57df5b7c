// StallGuard: file-system calls that the caller waits for only until a
// deadline. A file on a stalled mount (a hung NFS, SMB or sshfs server, a FUSE
// daemon that never answers) holds stat(2), open(2) or read(2) in the kernel,
// where no signal but a fatal one reaches it; the only way on is to leave the
// call to a thread of its own and stop waiting for it.
//
// Only calls on file systems that can stall for good (network and FUSE file
// systems, MountTable) are guarded; a call on a local file system runs at
// once on the caller's thread, with nothing handed off.
//
// Invariants:
//   1. Guarded calls run on the guard's own threads, started when a call
//      finds none free and ended after a minute without work. At most
//      kMaxCallsPerMount calls run at once on one file system, and at most
//      kMaxThreads threads serve calls that have not been abandoned: threads
//      held by stuck calls are not counted, so a call on a healthy mount never
//      waits for them.
//   2. A call still running at its deadline is abandoned: its caller gets
//      nothing, and the thread stays with it until it returns. From then
//      until every abandoned call on it has returned, its file system counts
//      as stalled, and further calls on it are refused at once, without a
//      thread. So a stalled file system holds at most kMaxCallsPerMount
//      threads, and a run over its files goes on at once.
//   3. A call's work owns what it uses (copies, shared pointers): one that
//      returns after its caller has gone touches nothing freed, and it runs
//      with no lock of the guard held.
//   4. File systems are told apart by their device (st_dev), found by where
//      the path leads (MountTable::resolve, which asks nothing of a file
//      system that can stall). Each thread reads /proc/self/mountinfo once,
//      and again only after the kernel says the table changed (POLLPRI).
//
// Thread safety: any thread.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <sys/types.h>

namespace quarn::StallGuard {

inline constexpr int kMaxThreads = 32;
inline constexpr int kMaxCallsPerMount = 4;

enum class Outcome {
    Returned,  // the work returned (or threw) in time
    TimedOut,  // the work had not returned, or not begun, at the deadline
    Refused,   // the file system counts as stalled: the work never ran
};

// The device of the file system that `path` leads to, when that file system
// can stall for good; nothing when it is local. A path whose file system
// cannot be told (no mount table) counts as on one that can stall, device 0.
[[nodiscard]] std::optional<dev_t> stallingDevice(const std::filesystem::path& path);

// Whether calls on the file system of `path` are refused now (invariant 2).
[[nodiscard]] bool refuses(const std::filesystem::path& path);

// Runs `work` on a guard thread for the file system `device`, waiting at
// most `patience`.
[[nodiscard]] Outcome runWithin(dev_t device, std::chrono::milliseconds patience, std::function<void()> work);

template <class Result>
struct Attempt {
    std::optional<Result> value;  // present iff outcome is Returned
    Outcome outcome = Outcome::Returned;
};

// The result of `work()` (a callable that owns what it uses; see invariant 3)
// with how the call went: on a local file system it is called directly;
// otherwise nothing comes back when it had not returned within `patience`,
// or the file system of `path` counts as stalled.
// Throws: what `work` threw, when it returned in time.
template <class Work>
auto attempt(const std::filesystem::path& path, std::chrono::milliseconds patience, Work work)
    -> Attempt<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    const std::optional<dev_t> device = stallingDevice(path);
    if (!device) return {work(), Outcome::Returned};
    struct Shared {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    // Shared with the guard thread, which may outlive this call.
    auto shared = std::make_shared<Shared>();
    // Held by pointer, so that work that cannot be copied fits std::function.
    auto owned = std::make_shared<Work>(std::move(work));
    const Outcome outcome = runWithin(*device, patience, [shared, owned] {
        try {
            shared->value.emplace((*owned)());
        } catch (...) {
            shared->error = std::current_exception();
        }
    });
    if (outcome != Outcome::Returned) return {std::nullopt, outcome};
    if (shared->error) std::rethrow_exception(shared->error);
    return {std::move(shared->value), outcome};
}

// attempt() without the outcome.
template <class Work>
auto call(const std::filesystem::path& path, std::chrono::milliseconds patience, Work work)
    -> std::optional<std::invoke_result_t<Work&>> {
    return attempt(path, patience, std::move(work)).value;
}

// For the end of the process: every guarded call still waiting gives up now,
// as Refused, and every later one is refused at once; calls on local file
// systems go on as before. So that quitting never waits for a stalled mount
// (a thread held in one cannot be joined; the process ends around it).
void shutDown();

// Calls abandoned and still running, and the guard's threads alive: for tests
// that wait until a stall they caused has ended.
[[nodiscard]] int stuckCalls();
[[nodiscard]] int threads();

}  // namespace quarn::StallGuard
