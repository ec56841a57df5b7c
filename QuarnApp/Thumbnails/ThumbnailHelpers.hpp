// ThumbnailHelpers: the application's thumbnails and preview pictures of
// pictures, PDF and SVG files, rendered (LinuxThumbnailGenerator::
// renderContent) in helper processes (bin/quarn-thumbnail), so that a file
// that crashes its renderer, hangs it or swells it ends a helper and never
// the application: the file then has no thumbnail and keeps its icon.
//
// A helper runs under the limits of the extraction helpers (ConfinedProcess,
// Sandbox): its address space bounded (not under the address sanitizer), its
// CPU time per picture too; this side enforces a wall-clock deadline per
// picture and bounds the helper's resident set. Helpers are started when a
// render finds none waiting and are reused; at most Options::idleHelpers
// wait between renders.
//
// Invariants:
//   1. A picture whose helper crashed, ran past its time or its memory is
//      nothing; the next render starts a fresh helper.
//   2. Without a helper program (an empty or non-executable path), pictures
//      are rendered in this process.
//   3. A side above ExtractionWire::kMaxPictureSide renders at that side
//      (within the square asked for).
//
// Thread safety: render() from any thread, by several at once.
#pragma once

#include <QImage>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quarn {

class HelperSession;

class ThumbnailHelpers {
public:
    struct Options {
        // The helper program; empty: render in this process.
        std::filesystem::path helper;
        // Wall-clock time one picture may take, for a helper that hangs
        // without using the processor. Default 60 s: a PDF's first page or a
        // large SVG within its bounds takes a few seconds of CPU, and on a
        // busy machine (an indexing run beside it) some times that in wall
        // time; a helper that computes is ended by cpuSeconds first.
        std::chrono::milliseconds deadline{60'000};
        // The most memory one helper may map and hold resident. Default 1 GiB.
        std::uint64_t memoryBytes = std::uint64_t{1} << 30;
        // CPU seconds one picture may take. Default 20.
        unsigned cpuSeconds = 20;
        // The most helpers kept waiting between renders. Default 2, as many
        // as the thumbnail cache renders at once.
        std::size_t idleHelpers = 2;
    };

    // The helpers beside the executable of this process (quarn-thumbnail),
    // or rendering in process when there is none there.
    static Options besideExecutable();

    explicit ThumbnailHelpers(Options options);
    ~ThumbnailHelpers();
    ThumbnailHelpers(const ThumbnailHelpers&) = delete;
    ThumbnailHelpers& operator=(const ThumbnailHelpers&) = delete;

    // The picture of the file at the absolute path `path` within a `side`
    // square, or nothing (invariants 1-3).
    [[nodiscard]] std::optional<QImage> render(const std::filesystem::path& path, int side);

private:
    [[nodiscard]] std::unique_ptr<HelperSession> take();
    void giveBack(std::unique_ptr<HelperSession> session);

    const Options options_;
    const bool useHelper_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<HelperSession>> idle_;  // guarded by mutex_
};

}  // namespace quarn
