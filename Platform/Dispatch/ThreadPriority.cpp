#include "Platform/Dispatch/ThreadPriority.hpp"

#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quarn::ThreadPriority {

namespace {

// From linux/ioprio.h, which the C library does not wrap.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

id_t threadId() noexcept { return static_cast<id_t>(::syscall(SYS_gettid)); }

void raiseNice(int nice) noexcept {
    // On Linux a thread is a task of its own: PRIO_PROCESS with its thread id
    // changes that thread alone.
    const id_t tid = threadId();
    errno = 0;
    int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno != 0 || current >= nice) return;
    static_cast<void>(::setpriority(PRIO_PROCESS, tid, nice));
}

}  // namespace

void lowerToUtility() noexcept { raiseNice(kUtilityNice); }

void lowerToBackground() noexcept {
    raiseNice(kBackgroundNice);
    static_cast<void>(::syscall(SYS_ioprio_set, kIoprioWhoProcess, threadId(), kIoprioClassIdle << kIoprioClassShift));
}

}  // namespace quarn::ThreadPriority
