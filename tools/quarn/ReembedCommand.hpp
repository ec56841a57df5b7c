// ReembedCommand: `quarn reembed [--batch <n>]` moves the index at the tool's
// database path (IndexLocation) into the transformer embedder's space, <n>
// chunks per model pass (1 to 100000; 64 unless given).
//
// Standard output: "embedded <covered>/<total>" after each batch, then the
// report: the chunks that needed a vector, the vectors written, the vectors
// of other spaces removed and the time taken; when chunks fell short, a line
// saying so and that the vectors of other spaces were kept. Errors go to
// standard error.
#pragma once

#include <string>
#include <vector>

namespace quarn::ReembedCommand {

inline constexpr int kDefaultBatchSize = 64;

// Runs the command with the arguments after "reembed". Returns the exit
// status: 0 when every chunk is in the space, 1 when chunks fell short or the
// pass failed, 2 for a usage error.
int run(const std::vector<std::string>& arguments);

}  // namespace quarn::ReembedCommand
