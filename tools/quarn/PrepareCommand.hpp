// PrepareCommand: `quarn prepare [--porcelain] [--no-captioner]` downloads the
// catalogue's models into the hub cache, one after the other, embedder first.
//
// With --porcelain, standard output holds exactly these lines, for each model
// in turn:
//   STAGE Downloading <model name>
//   PROGRESS <fraction>        that model's own fraction, 0 to 1, C locale
//   DONE                       when that model is complete
// and, when a model cannot be fetched, one last line before the exit:
//   ERROR <reason>             in words for the user, lower case, no full stop
//                              ("could not reach the model hub")
// A model already on this computer (ModelCatalog::isCached) is skipped and
// not reported. While a model downloads, its current PROGRESS line is printed
// again at least every 30 s. Without --porcelain, standard output tells the
// same in words. Errors go to standard error.
#pragma once

#include <string>
#include <vector>

namespace quarn::PrepareCommand {

// Runs the command with the arguments after "prepare". Returns the exit
// status: 0 when every model is on disk, 1 when a download failed, 2 for a
// usage error.
int run(const std::vector<std::string>& arguments);

}  // namespace quarn::PrepareCommand
