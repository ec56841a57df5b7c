// Sandbox: what a helper process that parses untrusted files takes away from
// itself once it runs, beyond the limits its parent set (ConfinedProcess).
//
// confine() installs a seccomp filter under which creating a socket, starting
// a process (fork, vfork, a clone that is not a thread) and executing a
// program fail with EPERM; threads may still be started. Under the address
// sanitizer, whose leak checker clones a process of its own at exit, process
// creation stays allowed.
//
// Thread safety: call once, before the process starts threads of its own
// (the filter holds for the calling thread and the threads it starts later).
#pragma once

namespace quarn::Sandbox {

// Sets PR_SET_NO_NEW_PRIVS and installs the filter; false when the kernel
// refused (the process then runs with its limits only).
bool confine();

}  // namespace quarn::Sandbox
