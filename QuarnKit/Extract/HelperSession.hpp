// HelperSession: one helper process that serves ExtractionWire requests
// (ExtractionServer), started when the first request needs it and reused for
// request after request. A request whose helper crashes, runs past its
// deadline or its memory bound ends that helper; the next request starts a
// fresh one.
//
// Invariants:
//   1. After exchange() the helper is either waiting for the next request
//      (the reply came whole) or gone.
//   2. While a reply is awaited, the helper's resident set is looked at at
//      least every 50 ms.
//
// Thread safety: one thread at a time per session; distinct sessions may be
// used at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Linux/ConfinedProcess.hpp"
#include "QuarnKit/Extract/ExtractionWire.hpp"

namespace quarn {

class HelperSession {
public:
    using Clock = ConfinedProcess::Clock;

    // How a request ended.
    enum class End {
        Answered,     // the reply came whole
        Crashed,      // the helper ended first, or its reply was malformed
        TimedOut,     // past the deadline or the helper's CPU-time limit
        OutOfMemory,  // past the memory bound
    };

    // What one frame of the reply makes of it.
    enum class Step { More, Whole, Malformed };
    using Take = std::function<Step(ExtractionWire::Frame&& frame)>;
    // Whether a helper holding `resident` bytes must be killed.
    using OverMemory = std::function<bool(std::uint64_t resident)>;

    // `program` started with `arguments` under `limits`, when first needed.
    HelperSession(std::filesystem::path program, std::vector<std::string> arguments, ConfinedProcess::Limits limits);

    // Sends `request` (a whole frame) and hands the reply's frames to `take`
    // until it says the reply is whole, the helper ends, `deadline` passes or
    // `overMemory` holds.
    [[nodiscard]] End exchange(std::string_view request, Clock::time_point deadline, const Take& take,
                               const OverMemory& overMemory);

private:
    // Ends the helper; how its end reads for a request that was not answered.
    End end(End failure);

    const std::filesystem::path program_;
    const std::vector<std::string> arguments_;
    const ConfinedProcess::Limits limits_;
    std::optional<ConfinedProcess> helper_;
};

}  // namespace quarn
