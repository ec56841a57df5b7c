#include "Platform/Dispatch/ThreadPriority.hpp"

#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quarn::ThreadPriority {

void lowerToUtility() noexcept {
    // On Linux a thread is a task of its own: PRIO_PROCESS with its thread id
    // changes that thread alone.
    auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno != 0 || current >= kUtilityNice) return;
    static_cast<void>(::setpriority(PRIO_PROCESS, tid, kUtilityNice));
}

}  // namespace quarn::ThreadPriority
