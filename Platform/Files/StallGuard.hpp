// StallGuard: file-system calls that the caller waits for only until a
// deadline. A file on a stalled mount (a hung NFS, SMB or sshfs server, a FUSE
// daemon that never answers) holds stat(2), open(2) or read(2) in the kernel,
// where no signal but a fatal one reaches it; the only way on is to leave the
// call to a thread of its own and stop waiting for it.
//
// Invariants:
//   1. Calls run on the guard's own threads, at most kMaxThreads of them in
//      the process; they are started when a call finds none free and end
//      after a minute without work. A call that finds all of them busy waits
//      for one, within its own deadline.
//   2. A call still running at its deadline is abandoned: its caller gets
//      nothing, and the thread stays with it until it returns. Until then the
//      mount holding its path counts as stalled, and further calls on paths
//      below that mount are refused at once, without a thread. So one stalled
//      mount holds at most as many threads as had called into it before its
//      first deadline passed, and a run over its files goes on at once.
//   3. A call's work owns what it uses (copies, shared pointers): one that
//      returns after its caller has gone touches nothing freed, and it runs
//      with no lock of the guard held.
//
// Mounts are told apart by /proc/self/mountinfo (the longest mount point that
// the path lies below, by its spelling), read only while some call is stuck,
// never through the file system that may be stalled.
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

namespace quarn::StallGuard {

inline constexpr int kMaxThreads = 32;

// Runs `work` on a guard thread, waiting at most `patience`; true iff it
// returned in time. `path` names the file it works on.
[[nodiscard]] bool runWithin(const std::filesystem::path& path, std::chrono::milliseconds patience,
                             std::function<void()> work);

// The result of `work()` (a callable that owns what it uses; see invariant 3),
// or nothing when it had not returned within `patience` or the mount of `path`
// counts as stalled.
// Throws: what `work` threw, when it returned in time.
template <class Work>
auto call(const std::filesystem::path& path, std::chrono::milliseconds patience, Work work)
    -> std::optional<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    // Shared with the guard thread, which may outlive this call.
    auto outcome = std::make_shared<Outcome>();
    const bool finished = runWithin(path, patience, [outcome, work = std::move(work)]() mutable {
        try {
            outcome->value.emplace(work());
        } catch (...) {
            outcome->error = std::current_exception();
        }
    });
    if (!finished) return std::nullopt;
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(outcome->value);
}

// Calls abandoned and still running, and the guard's threads alive: for tests
// that wait until a stall they caused has ended.
[[nodiscard]] int stuckCalls();
[[nodiscard]] int threads();

}  // namespace quarn::StallGuard
