#include "Platform/Linux/DescriptorLimit.hpp"

#include <sys/resource.h>

#include <atomic>

namespace quarn::DescriptorLimit {
namespace {

// The soft limit raiseToHard() raised; RLIM_INFINITY while it raised none.
// Relaxed: it is written before any child is started, and a lock-free
// atomic is safe to read in a child between fork and exec.
std::atomic<rlim_t> found{RLIM_INFINITY};
static_assert(std::atomic<rlim_t>::is_always_lock_free);

}  // namespace

std::uint64_t raiseToHard() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
    const rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return limit.rlim_cur;
    found.store(limit.rlim_cur, std::memory_order_relaxed);
    return raised.rlim_cur;
}

void restoreInChild() noexcept {
    const rlim_t soft = found.load(std::memory_order_relaxed);
    rlimit limit{};
    if (soft == RLIM_INFINITY || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace quarn::DescriptorLimit
