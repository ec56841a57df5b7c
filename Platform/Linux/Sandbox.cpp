#include "Platform/Linux/Sandbox.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace quarn::Sandbox {
namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArch = 0;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMayCreateProcesses = true;
#else
constexpr bool kMayCreateProcesses = false;
#endif

constexpr unsigned kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

sock_filter load(std::size_t offset) { return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<unsigned>(offset)); }
sock_filter ret(unsigned value) { return BPF_STMT(BPF_RET | BPF_K, value); }

// Refuses system call `number`: if equal, return kRefuse, else go on.
void refuse(std::vector<sock_filter>& program, long number) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1));
    program.push_back(ret(kRefuse));
}

std::vector<sock_filter> filter() {
    std::vector<sock_filter> program;
    program.push_back(load(offsetof(seccomp_data, arch)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
    program.push_back(ret(SECCOMP_RET_KILL_PROCESS));  // another ABI's numbers mean other calls
    program.push_back(load(offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
    // The x32 ABI shares the architecture value; its calls are refused whole.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));
    program.push_back(ret(kRefuse));
#endif
    refuse(program, SYS_socket);
    refuse(program, SYS_socketpair);
    if constexpr (!kMayCreateProcesses) {
#ifdef SYS_fork
        refuse(program, SYS_fork);
#endif
#ifdef SYS_vfork
        refuse(program, SYS_vfork);
#endif
        refuse(program, SYS_execve);
        refuse(program, SYS_execveat);
        // clone3 passes its flags in memory, out of the filter's sight; the C
        // library falls back to clone on ENOSYS.
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(SYS_clone3), 0, 1));
        program.push_back(ret(SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)));
        // clone: a thread (CLONE_THREAD set in the flags) is allowed.
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(SYS_clone), 0, 3));
        program.push_back(load(offsetof(seccomp_data, args)));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 1, 0));
        program.push_back(ret(kRefuse));
    }
    program.push_back(ret(SECCOMP_RET_ALLOW));
    return program;
}

}  // namespace

bool confine() {
    if (kArch == 0) return false;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    std::vector<sock_filter> program = filter();
    const sock_fprog installed{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &installed) == 0;
}

}  // namespace quarn::Sandbox
