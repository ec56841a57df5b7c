// CaptionCommand: `quarn caption [--limit <n>] [--db <path>]` captions up to
// <n> images and image-only document pages (25 unless given) of the index at
// <path> (IndexLocation's database path unless given), embeds each caption
// with the best embedder available without downloading, and stores captions
// and vectors in the index. The caption model is read from the local model
// folders only (`quarn prepare` puts it there); nothing is downloaded.
//
// Standard output: "<file name>: <caption>" for each caption written (a page
// named "<file name> · page <n>"), then a summary line. Errors go to standard
// error. SIGINT and SIGTERM stop the run between files (and pages): what was
// finished stays stored, nothing is half-written.
#pragma once

#include <string>
#include <vector>

namespace quarn::CaptionCommand {

inline constexpr int kDefaultLimit = 25;

// Runs the command with the arguments after "caption". Returns the exit
// status: 0 when the pass ran (also when it captioned nothing or was
// stopped), 1 when the index cannot be opened, the caption model cannot be
// loaded or the pass failed, 2 for a usage error.
int run(const std::vector<std::string>& arguments);

}  // namespace quarn::CaptionCommand
