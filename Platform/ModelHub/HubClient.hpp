// HubClient: finds a model repository's files on this computer, or downloads a
// snapshot of them from the model hub into the hub cache (see HubCache).
//
// A snapshot download asks the hub for the revision's commit and file list
// (with sizes), then fetches every file that matches the patterns and is not
// yet in the cache, at most `maxConcurrentDownloads` at a time. Each file is
// written to a temporary file beside its blob and renamed into place only when
// it is complete and exactly the announced size, so an interrupted download
// never leaves a damaged file behind; the snapshot's links and the revision's
// ref are written last. When the hub cannot be reached, a snapshot already in
// the cache is used instead.
//
// A repository whose cache folder does not exist yet is downloaded into a
// staging folder beside it (kStagingPrefix + the folder's name, which no
// reader of the cache looks at) and renamed into place in one step once its
// snapshot and ref are written; a later download resumes from what the
// staging folder holds. So a download cut short at any moment leaves no
// repository folder behind. When the folder has appeared meanwhile, the
// staged copy is dropped (its own files only; links are not followed).
//
// In local-only mode (HF_HUB_OFFLINE set to 1, true, yes or on) the network
// is never touched: the cached snapshot is returned or NotFound thrown.
//
// Thread safety: snapshot() may run on several threads at once; downloads of
// the same repository by two clients at once each write their own temporary
// files, and the last rename wins with identical content.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Platform/ModelHub/RepoID.hpp"

namespace quarn {

struct HubSettings {
    std::string endpoint = "https://huggingface.co";  // no trailing slash
    std::filesystem::path cacheRoot;                  // the hub cache
    std::filesystem::path documentsRoot;              // the plain-folder location, looked at first
    bool localOnly = false;
    int maxConcurrentDownloads = 8;

    // HF_ENDPOINT (default the public hub), HubCache::root(),
    // HubCache::documentsRoot() and HF_HUB_OFFLINE.
    static HubSettings fromEnvironment();
};

class HubClient {
public:
    // Receives the fraction of the snapshot's bytes that are on disk, from 0
    // to 1. Called from download threads, one call at a time.
    using Progress = std::function<void(double)>;

    explicit HubClient(HubSettings settings) : settings_(std::move(settings)) {}

    const HubSettings& settings() const { return settings_; }

    // The local folder holding `repo`'s files at `revision` that match
    // `patterns` (fnmatch globs over the path inside the repository; '*'
    // crosses '/'): the plain folder under documentsRoot when there is one,
    // else the hub cache's snapshot, downloaded as needed. Throws
    // ModelHubError (NotFound, Network, BadResponse, SizeMismatch, IO).
    [[nodiscard]] std::filesystem::path snapshot(const RepoID& repo, const std::string& revision,
                                                 const std::vector<std::string>& patterns, const Progress& progress) const;

    static constexpr const char* kStagingPrefix = ".downloading.";
    // Where `repo` is fetched while its cache folder does not exist.
    [[nodiscard]] std::filesystem::path stagingFolder(const RepoID& repo) const;

private:
    std::filesystem::path download(const RepoID& repo, const std::string& revision,
                                   const std::vector<std::string>& patterns, const Progress& progress) const;

    HubSettings settings_;
};

}  // namespace quarn
