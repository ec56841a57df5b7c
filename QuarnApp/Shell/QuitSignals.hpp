// QuitSignals: turns the signals that ask a process to end (SIGTERM from a
// session's logout or `kill`, SIGINT from Ctrl+C in a terminal, SIGHUP from a
// closed terminal) into a Qt signal on the main thread, so that the
// application ends through its normal quit path instead of dying where it
// stands.
//
// Invariants:
//   1. The handler only writes the signal's number to a pipe (a self-pipe,
//      async-signal-safe); a socket notifier on the event loop reads it and
//      emits received().
//   2. The three signals are caught while the object lives; their previous
//      dispositions come back when it goes away. Child processes start with
//      the default dispositions (exec resets caught signals) and nothing is
//      blocked, so a helper can still be ended with SIGTERM.
//   3. At most one instance exists in the process.
//
// Thread safety: main thread only (the handler runs on any thread).
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <array>
#include <memory>
#include <signal.h>

#include "Platform/Linux/FileDescriptor.hpp"

namespace quarn {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    static constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

    // Catches the signals. Throws PosixError when the pipe cannot be made.
    // Requires: no other instance lives.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

signals:
    // One of kSignals arrived; emitted on the main thread, once per signal.
    void received(int number);

private:
    void drain();

    FileDescriptor readEnd_;
    FileDescriptor writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::array<struct sigaction, kSignals.size()> previous_{};
};

}  // namespace quarn
