// Cancelled: the error of a long operation that stopped because its caller
// asked it to, through the std::stop_token it was given. Work done before the
// stop stays done. Callers drop it silently: it is never shown as a failure.
//
// Thread safety: a plain value.
#pragma once

#include <stdexcept>
#include <stop_token>

namespace quarn {

struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("cancelled") {}
};

// Throws Cancelled iff `stop` has been asked to stop.
inline void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Cancelled();
}

}  // namespace quarn
