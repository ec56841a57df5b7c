// FolderProbe: whether the system lets this account read a folder, asked by
// listing it.
//
// A folder can be listed when it opens and its entries read to the end
// (opendir, readdir); permissions, a folder gone or an I/O error make it
// fail. A listing on a mount that hangs may never answer, so an answer is
// awaited only for a limited time; the listing's thread is then left to end
// on its own, holding nothing but its own copy of the path.
//
// Thread safety: canList() on any thread; probe() on the main thread.
#pragma once

#include <QFuture>
#include <chrono>
#include <filesystem>
#include <functional>

namespace quarn::FolderProbe {

using Probe = std::function<bool(const std::filesystem::path&)>;

// True iff `folder` opens as a folder and all its entries read.
[[nodiscard]] bool canList(const std::filesystem::path& folder);

// Runs `probe` for `folder` on a thread of its own. The future finishes, on
// the main thread's watch, with the probe's answer, or with false once
// `limit` has passed without one.
[[nodiscard]] QFuture<bool> probe(std::filesystem::path folder, Probe probe, std::chrono::milliseconds limit);

}  // namespace quarn::FolderProbe
