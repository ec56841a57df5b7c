/*
 * Works out the model folders from the environment and finds a snapshot already on disk.
 * localSnapshot() resolves a branch or tag to a commit through the repository's refs file, then
 * checks that the commit's folder exists. It does not look at the files inside.
 */
#include "Platform/ModelHub/HubCache.hpp"

#include "Platform/Linux/HomeFolder.hpp"

#include <cstdlib>
#include <fstream>

namespace quarn::HubCache {
namespace {

std::optional<std::filesystem::path> environmentPath(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to the empty string counts as unset, so root() goes on to its next choice.
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
}

bool isCommitHash(const std::string& text) {
    return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The home folder, or "/" when it cannot be told.
std::filesystem::path homeOrRoot() {
    std::string home = homeFolder();
    return home.empty() ? std::filesystem::path("/") : std::filesystem::path(home);
}

}  // namespace

std::filesystem::path root() {
    if (auto cache = environmentPath("HF_HUB_CACHE")) return *cache;
    if (auto home = environmentPath("HF_HOME")) return *home / "hub";
    if (auto xdg = environmentPath("XDG_CACHE_HOME")) return *xdg / "huggingface" / "hub";
    return homeOrRoot() / ".cache" / "huggingface" / "hub";
}

std::filesystem::path documentsRoot() { return homeOrRoot() / "Documents" / "huggingface" / "models"; }

std::optional<std::filesystem::path> localSnapshot(const std::filesystem::path& cacheRoot, const RepoID& repo,
                                                   const std::string& revision) {
    const auto folder = cacheRoot / repo.cacheFolderName();
    std::string commit = revision;
    if (!isCommitHash(revision)) {
        std::ifstream ref(folder / "refs" / revision);
        // Extraction fails for a missing or empty ref file and stops at white space, so a trailing
        // newline does no harm. The text must be a full lower-case hash before it becomes part of
        // a path.
        if (!(ref >> commit) || !isCommitHash(commit)) return std::nullopt;
    }
    const auto snapshot = folder / "snapshots" / commit;
    std::error_code error;
    if (!std::filesystem::is_directory(snapshot, error)) return std::nullopt;
    return snapshot;
}

}  // namespace quarn::HubCache
