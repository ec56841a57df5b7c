// ChildSignals: what a child between fork and exec undoes of its parent's
// signal handling before it runs another program.
//
// Thread safety: async-signal-safe; for a forked child only.
#pragma once

#include <signal.h>

namespace quarn::ChildSignals {

// Clears the signal mask the forking thread had and gives SIGPIPE its
// default action back: both would carry over into the program.
inline void reset() noexcept {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &byDefault, nullptr);
}

}  // namespace quarn::ChildSignals
