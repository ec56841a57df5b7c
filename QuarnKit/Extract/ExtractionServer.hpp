// ExtractionServer: the loop of a helper process that reads untrusted files
// (bin/quarn-extract, bin/quarn-thumbnail, and the fault-injecting helper of
// the tests). It reads requests from its parent and answers an extraction
// request with the file's text pieces as the reader gets them, then the whole
// Extraction, and a thumbnail request with the picture (ExtractionWire).
//
// run() first moves the reply pipe off standard output, which then points at
// standard error, so that a library printing to standard output cannot
// corrupt the replies; then confines the process (Sandbox::confine). Before
// each file it sets the CPU-time limit to the time used so far plus the
// per-file allowance (a reused helper accumulates CPU time).
//
// Thread safety: one loop per process.
#pragma once

#include <filesystem>
#include <functional>

#include "Platform/Imaging/Bitmap.hpp"
#include "QuarnKit/Extract/Extractor.hpp"

namespace quarn::ExtractionServer {

using Extract = std::function<Extraction(const std::filesystem::path& path, int maxOCRPages,
                                         const ExtractLimits& limits)>;
// A picture of the file that fits a side x side square; the empty bitmap
// when none can be made.
using Thumbnail = std::function<Bitmap(const std::filesystem::path& path, int side)>;

// What a helper serves. A request whose function is empty is answered with
// the empty result (the empty extraction, the empty picture).
struct Readers {
    Extract extract;
    Thumbnail thumbnail;
};

// CPU seconds one file may take in a helper. Default for --cpu-seconds.
inline constexpr unsigned kCpuSecondsPerFile = 120;

// The helper's main: `argv` may hold "--cpu-seconds N". Serves requests on
// standard input with `readers` until the input ends. Returns the process's
// exit status: 0 when the input ended, 1 when a reply could not be written
// or a request was malformed, 2 for bad arguments.
int run(int argc, char** argv, const Readers& readers);

// The loop itself, over the given descriptors. Same results as run().
int serve(int input, int output, const Readers& readers, unsigned cpuSecondsPerFile);

}  // namespace quarn::ExtractionServer
