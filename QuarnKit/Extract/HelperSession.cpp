/*
 * Runs one request at a time against a confined helper process, which is started on demand and
 * kept after a whole reply. exchange() sends the request, then alternates between receiving bytes,
 * passing complete frames to the caller and checking the deadline and memory. Every other outcome
 * goes through end(), which kills the helper, so leftovers of a failed reply cannot reach the next
 * request.
 */
#include "QuarnKit/Extract/HelperSession.hpp"

#include <signal.h>

#include <algorithm>

namespace quarn {
namespace {

// How often a waiting request looks at its helper's resident set.
constexpr auto kMemoryLook = std::chrono::milliseconds(50);

// Hands the frames that have arrived to `take`.
HelperSession::Step takeArrived(ExtractionWire::FrameReader& reader, const HelperSession::Take& take) {
    while (auto frame = reader.next()) {
        const HelperSession::Step step = take(std::move(*frame));
        if (step != HelperSession::Step::More) return step;
    }
    // A broken stream is reported after the frames that preceded the damage have been taken, so a
    // reply already whole by then still counts.
    return reader.broken() ? HelperSession::Step::Malformed : HelperSession::Step::More;
}

}  // namespace

HelperSession::HelperSession(std::filesystem::path program, std::vector<std::string> arguments,
                             ConfinedProcess::Limits limits)
    : program_(std::move(program)), arguments_(std::move(arguments)), limits_(limits) {}

HelperSession::End HelperSession::exchange(std::string_view request, Clock::time_point deadline, const Take& take,
                                           const OverMemory& overMemory) {
    if (!helper_) helper_ = ConfinedProcess::start(program_, arguments_, limits_);
    if (!helper_ || !helper_->send(request)) return end(End::Crashed);
    ExtractionWire::FrameReader reader;
    for (;;) {
        std::string bytes;
        // The wait is cut to 50 ms even when the deadline is far off, so that the memory check
        // below keeps running while the helper is silent.
        const auto got = helper_->receive(bytes, std::min(deadline, Clock::now() + kMemoryLook));
        if (got && *got == 0) return end(End::Crashed);  // the helper ended
        reader.append(bytes);
        const Step step = takeArrived(reader, take);
        // Tested before the deadline, so a reply completed by the last receive is still accepted.
        if (step == Step::Whole) return End::Answered;
        if (step == Step::Malformed) return end(End::Crashed);
        if (Clock::now() >= deadline) return end(End::TimedOut);
        if (overMemory(helper_->residentBytes())) return end(End::OutOfMemory);
    }
}

HelperSession::End HelperSession::end(End failure) {
    if (!helper_) return failure;
    const ConfinedProcess::Exit exit = helper_->kill();
    helper_.reset();
    // SIGXCPU is how the system signals a spent CPU-time limit, so this death counts as a timeout,
    // not a crash.
    if (failure == End::Crashed && exit.signalled && exit.code == SIGXCPU) return End::TimedOut;
    return failure;
}

}  // namespace quarn
