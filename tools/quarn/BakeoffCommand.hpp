// BakeoffCommand: `quarn bakeoff [--sample <n>] <query>[=<path piece>]...`
// compares the system embedder with the transformer embedder on the index at
// the tool's database path (IndexLocation): <n> sampled chunks (1000 unless
// given) plus the chunks of the files each probe expects, and one probe per
// query, named by its query, expecting the file whose path contains the
// piece after "=" when one is given.
//
// Standard output: the bake-off's progress lines as they come, then one line
// per probe and embedder:
//   <label>  <embedder>  peak <p>  median <m>  gap <g>  rank <r or ->
// Errors go to standard error.
#pragma once

#include <string>
#include <vector>

namespace quarn::BakeoffCommand {

inline constexpr int kDefaultSampleSize = 1000;

// Runs the command with the arguments after "bakeoff". Returns the exit
// status: 0 when the comparison ran, 1 when it failed, 2 for a usage error.
int run(const std::vector<std::string>& arguments);

}  // namespace quarn::BakeoffCommand
