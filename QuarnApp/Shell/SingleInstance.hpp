// SingleInstance: keeps one Quarn per user session.
//
// The first instance owns the name io.quarn.Quarn on the session bus and serves
// the object /io/quarn/Quarn (interface io.quarn.Quarn, methods Activate() and
// Toggle()). A later start calls one of those methods on it instead of running
// a second instance. Without a session bus, an exclusive lock on
// io.quarn.Quarn.lock in $XDG_RUNTIME_DIR (else in the settings folder) keeps
// a second instance out. The kernel drops both the name and the lock with the
// process, so a crashed instance never blocks the next start.
//
// Thread safety: main thread only.
#pragma once

#include <QString>

#include "Platform/Linux/FileDescriptor.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"

namespace quarn {

class SingleInstance {
public:
    static constexpr const char* kServiceName = "io.quarn.Quarn";
    static constexpr const char* kObjectPath = "/io/quarn/Quarn";
    static constexpr const char* kInterface = "io.quarn.Quarn";

    enum class Outcome {
        First,           // this process is the instance; `delegate` now serves the bus
        ReachedRunning,  // the running instance took the call; exit 0
        AlreadyRunning,  // another instance holds the lock (no bus); exit 1
        Failed,          // the running instance could not be reached; exit 1
    };

    // Becomes the instance, or passes `method` ("Activate" or "Toggle") to the
    // running one. Failures other than "another instance runs" are told on
    // standard error.
    [[nodiscard]] Outcome claim(AppDelegate& delegate, const QString& method);

private:
    Outcome claimOnBus(AppDelegate& delegate, const QString& method);
    Outcome claimLock();

    FileDescriptor lock_;  // held for the life of the process when there is no bus
};

}  // namespace quarn
