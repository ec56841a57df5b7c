// ExtractorPool: the indexer's extractions run in helper processes
// (bin/quarn-extract), one per worker slot, started when the slot first needs
// one and reused for file after file, so that a file that crashes its
// reader, hangs it or swells it ends a helper and never the indexing run or
// the application.
//
// Each helper runs under the limits of ConfinedProcess and Sandbox: its
// address space is bounded (RLIMIT_AS; not under the address sanitizer, whose
// shadow memory reserves terabytes), its CPU time per file too, and this side
// enforces a wall-clock deadline per file and watches the helpers' resident
// sets, one by one and together with this process's own, killing a helper
// past either bound. The next file of the slot starts a fresh helper.
//
// Invariants:
//   1. A file whose helper crashed or was killed for memory yields the empty
//      extraction; one stopped at its deadline keeps the text pieces the
//      helper streamed before (a PDF's pages read so far), else is empty too.
//   2. Plain text and source files (no native parser reads them) are always
//      read in this process, on a thread that the caller stops waiting for at
//      the deadline (StallGuard): one whose read stalls ends as TimedOut,
//      empty. Without a helper program (an empty or non-executable path), the
//      other files are extracted in this process too, with the readers' own
//      bounds only.
//
// Thread safety: extract() may run on any number of threads at once for
// distinct slots; one slot is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Linux/ConfinedProcess.hpp"
#include "QuarnKit/Extract/Extractor.hpp"

namespace quarn {

class ExtractorPool {
public:
    struct Options {
        // The helper program; empty: extract in this process.
        std::filesystem::path helper;
        // Wall-clock time one file may take its helper, and one read of a
        // file in this process (by the pool, and by the indexer's quick
        // hash) before the file counts as stalled. Default 45 s: the PDF
        // reader's own budget (30 s) and its last page fit well within.
        std::chrono::milliseconds deadline{45'000};
        // The most memory one helper may map and hold resident. Default 1 GiB.
        std::uint64_t memoryBytes = std::uint64_t{1} << 30;
        // The most this process and the pool's helpers may hold resident
        // together: past it, the largest helper is killed (its file ends as
        // OutOfMemory). However large this process has grown, its helpers
        // together may hold a quarter of it, so that files are still read.
        // Default 1,300 MiB, so that a run stays within 1.5 GB whatever the
        // folder.
        std::uint64_t totalMemoryBytes = std::uint64_t{1300} << 20;
        // CPU seconds one file may take. Default 120 (the wall-clock
        // deadline usually ends a file first).
        unsigned cpuSeconds = 120;
    };

    // How an extraction ended.
    enum class Outcome {
        Read,         // the reader finished (its result may still be empty)
        InProcess,    // read in this process: no helper, or plain text
        Crashed,      // the helper ended before its result
        TimedOut,     // past the deadline or the CPU-time limit
        OutOfMemory,  // the helper's resident set passed the bound
        Refused,      // not read: the file's file system counts as stalled (StallGuard)
    };

    struct Result {
        Extraction extraction;
        Outcome outcome = Outcome::Read;
    };

    // The helper beside the executable of this process, named `name`; nothing
    // when there is no executable file of that name there.
    static std::optional<std::filesystem::path> besideExecutable(const char* name = "quarn-extract");

    // Requires: slots >= 1.
    ExtractorPool(Options options, int slots);
    ~ExtractorPool();
    ExtractorPool(const ExtractorPool&) = delete;
    ExtractorPool& operator=(const ExtractorPool&) = delete;

    // The extraction of `path` (Extractor::extract with `maxOCRPages` and
    // the default limits) in the helper of `slot`.
    // Requires: 0 <= slot < slots.
    [[nodiscard]] Result extract(int slot, const std::filesystem::path& path, int maxOCRPages);

private:
    struct Slot;

    // Plain text and source, read here within the deadline.
    [[nodiscard]] Result readHere(const std::filesystem::path& path, int maxOCRPages) const;
    [[nodiscard]] Result extractInHelper(Slot& slot, const std::filesystem::path& path, int maxOCRPages);
    [[nodiscard]] ConfinedProcess::Limits limits() const;
    // Records `slot`'s helper's resident bytes; true iff that helper should
    // be killed: past its own bound, or the largest while the helpers and
    // this process together are past theirs.
    [[nodiscard]] bool overMemory(Slot& slot, std::uint64_t resident) const;

    // Constant after construction.
    const Options options_;
    const bool useHelper_;
    // One per slot; each touched only by the thread that uses the slot.
    std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace quarn
