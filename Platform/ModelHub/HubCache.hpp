// HubCache: where models live on this computer.
//
// Two locations, looked at in this order:
//   1. ~/Documents/huggingface/models/<owner>/<name>: a plain folder of the
//      repository's files, as earlier clients left it;
//   2. the hub cache, laid out as the hub's own tools lay it out:
//        <root>/models--<owner>--<name>/blobs/<etag>        file contents
//        <root>/models--<owner>--<name>/snapshots/<commit>/  links into blobs
//        <root>/models--<owner>--<name>/refs/<revision>      the commit
//      where <root> is $HF_HUB_CACHE, else $HF_HOME/hub, else
//      $XDG_CACHE_HOME/huggingface/hub, else ~/.cache/huggingface/hub.
// Downloads always go to the hub cache.
//
// Thread safety: all functions read the environment and the file system only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/ModelHub/RepoID.hpp"

namespace quarn::HubCache {

// The hub cache root, from the environment as above.
std::filesystem::path root();

// ~/Documents/huggingface/models.
std::filesystem::path documentsRoot();

// The snapshot folder of `repo` at `revision` (a branch, a tag or a commit)
// inside cache root `cacheRoot`, when it is there.
std::optional<std::filesystem::path> localSnapshot(const std::filesystem::path& cacheRoot, const RepoID& repo,
                                                   const std::string& revision);

}  // namespace quarn::HubCache
