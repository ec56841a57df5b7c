#include "QuarnApp/Shell/QuitSignals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Linux/PosixError.hpp"

namespace quarn {
namespace {

// The pipe's write end for the handler; -1 while no instance lives. Written
// only while the signals are not caught.
volatile sig_atomic_t writeFd = -1;

void onSignal(int number) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a pending signal: dropping this one is fine.
    [[maybe_unused]] const ssize_t written = ::write(writeFd, &byte, 1);
    errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw PosixError("pipe", errno);
    readEnd_ = FileDescriptor(ends[0]);
    writeEnd_ = FileDescriptor(ends[1]);
    writeFd = writeEnd_.get();
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitSignals::drain);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the handler asks for nothing at once.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
}

QuitSignals::~QuitSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    writeFd = -1;
}

void QuitSignals::drain() {
    unsigned char bytes[16];
    ssize_t got = 0;
    while ((got = ::read(readEnd_.get(), bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < got; ++i) emit received(bytes[i]);
    }
}

}  // namespace quarn
