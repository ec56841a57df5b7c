#include "Platform/ModelHub/HubCache.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace quarn::HubCache {
namespace {

std::optional<std::filesystem::path> environmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
}

bool isCommitHash(const std::string& text) {
    return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::filesystem::path homeFolder() {
    if (auto home = environmentPath("HOME")) return *home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

std::filesystem::path root() {
    if (auto cache = environmentPath("HF_HUB_CACHE")) return *cache;
    if (auto home = environmentPath("HF_HOME")) return *home / "hub";
    if (auto xdg = environmentPath("XDG_CACHE_HOME")) return *xdg / "huggingface" / "hub";
    return homeFolder() / ".cache" / "huggingface" / "hub";
}

std::filesystem::path documentsRoot() { return homeFolder() / "Documents" / "huggingface" / "models"; }

std::optional<std::filesystem::path> localSnapshot(const std::filesystem::path& cacheRoot, const RepoID& repo,
                                                   const std::string& revision) {
    const auto folder = cacheRoot / repo.cacheFolderName();
    std::string commit = revision;
    if (!isCommitHash(revision)) {
        std::ifstream ref(folder / "refs" / revision);
        if (!(ref >> commit) || !isCommitHash(commit)) return std::nullopt;
    }
    const auto snapshot = folder / "snapshots" / commit;
    std::error_code error;
    if (!std::filesystem::is_directory(snapshot, error)) return std::nullopt;
    return snapshot;
}

}  // namespace quarn::HubCache
