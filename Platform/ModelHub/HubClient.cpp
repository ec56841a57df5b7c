/*
 * Resolves a repository and revision to a local folder, downloading when needed. snapshot() tries
 * the plain documents folder, then either the cache alone in local-only mode or download(), with
 * the cache as fallback when the network fails. download() gets the commit and file list from
 * fetchInfo(), lets SnapshotTransfer fetch and link the files, and records the revision's commit
 * with writeRef(). Names from the hub and the requested revision are checked before they become
 * parts of paths.
 */
#include "Platform/ModelHub/HubClient.hpp"

#include <fnmatch.h>

#include <cstdlib>

#include "Platform/Json/JsonDocument.hpp"
#include "Platform/Linux/PrivateFiles.hpp"
#include "Platform/ModelHub/HttpFetch.hpp"
#include "Platform/ModelHub/HubCache.hpp"
#include "Platform/ModelHub/ModelHubError.hpp"
#include "Platform/ModelHub/SnapshotTransfer.hpp"

namespace quarn {
namespace {

using Kind = ModelHubError::Kind;

// 32 MiB, or 33554432 bytes; HttpFetch::get() throws BadResponse for a longer answer.
constexpr std::size_t kMaxInfoBytes = 32u << 20;

bool isHex(std::string_view text, std::size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool isTrue(const char* value) {
    if (!value) return false;
    // Only these spellings count: "Yes" or "On" reads as false, like an unset variable.
    const std::string v(value);
    return v == "1" || v == "true" || v == "TRUE" || v == "True" || v == "yes" || v == "YES" || v == "on" || v == "ON";
}

// A path inside a repository that stays inside its snapshot folder.
bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return false;
    // Rejects "." and ".." wherever they stand, so "a/../b" fails although it would resolve to a
    // place inside the folder.
    for (const auto& part : std::filesystem::path(path))
        if (part.empty() || part == "." || part == "..") return false;
    // Path iteration merges repeated slashes, so "a//b" passes the loop as "a" and "b" and must be
    // caught in the text itself.
    return path.find("//") == std::string::npos && path.back() != '/';
}

bool isSafeRevision(const std::string& revision) {
    return !revision.empty() && revision.size() <= 255 && isSafeRelativePath(revision) &&
           revision.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/") == std::string::npos;
}

bool matchesAny(const std::string& path, const std::vector<std::string>& patterns) {
    for (const auto& pattern : patterns)
        if (::fnmatch(pattern.c_str(), path.c_str(), 0) == 0) return true;
    return false;
}

SnapshotFile parseSibling(JsonDocument::Element sibling, const std::string& context) {
    SnapshotFile file;
    // A missing name becomes the empty string, which the next check refuses.
    file.path = JsonDocument::string(sibling, "rfilename").value_or("");
    if (!isSafeRelativePath(file.path)) throw ModelHubError(Kind::BadResponse, context, "unsafe file name \"" + file.path + "\"");
    auto size = JsonDocument::integer(sibling, "size");
    auto blob = JsonDocument::string(sibling, "blobId");
    // For an entry with an "lfs" member, size and hash both come from there, replacing the outer
    // values: a SHA-256 of 64 hex digits instead of a blob id of 40. The length therefore tells
    // the two kinds of file.blob apart.
    if (auto lfs = JsonDocument::member(sibling, "lfs")) {
        size = JsonDocument::integer(*lfs, "size");
        blob = JsonDocument::string(*lfs, "sha256");
        if (!blob || !isHex(*blob, 64)) throw ModelHubError(Kind::BadResponse, context, "no content hash for " + file.path);
    } else if (!blob || !isHex(*blob, 40)) {
        throw ModelHubError(Kind::BadResponse, context, "no blob id for " + file.path);
    }
    if (!size || *size < 0) throw ModelHubError(Kind::BadResponse, context, "no size for " + file.path);
    file.size = static_cast<std::uint64_t>(*size);
    file.blob = *blob;
    return file;
}

struct RevisionInfo {
    std::string commit;
    std::vector<SnapshotFile> files;
};

RevisionInfo fetchInfo(const HubSettings& settings, const RepoID& repo, const std::string& revision,
                       const std::vector<std::string>& patterns) {
    const std::string url = settings.endpoint + "/api/models/" + HttpFetch::escapePath(repo.text()) + "/revision/" +
                            HttpFetch::escapePath(revision) + "?blobs=true";
    const auto body = HttpFetch::get(url, kMaxInfoBytes);
    // The lambda lets the document be initialised from inside a try block, so that a JsonError
    // leaves as a ModelHubError. Its kind is BadResponse, for which snapshot() does not fall back
    // to the cache.
    JsonDocument document = [&] {
        try {
            return JsonDocument::parse(body, url);
        } catch (const JsonError& error) {
            throw ModelHubError(Kind::BadResponse, url, error.what());
        }
    }();
    RevisionInfo info;
    info.commit = JsonDocument::string(document.root(), "sha").value_or("");
    if (!isHex(info.commit, 40)) throw ModelHubError(Kind::BadResponse, url, "no commit hash");
    auto siblings = JsonDocument::member(document.root(), "siblings");
    if (!siblings || !siblings->is_array()) throw ModelHubError(Kind::BadResponse, url, "no file list");
    for (auto sibling : siblings->get_array()) {
        // Each entry is parsed before the patterns are applied, so one malformed entry fails the
        // whole listing even if no pattern would select it.
        auto file = parseSibling(sibling, url);
        if (matchesAny(file.path, patterns)) info.files.push_back(std::move(file));
    }
    return info;
}

void writeRef(const std::filesystem::path& repoFolder, const std::string& revision, const std::string& commit) {
    // A revision may contain slashes: "feature/x" gives refs/feature/x, which is why the parent
    // folder is made and not just refs.
    const auto ref = repoFolder / "refs" / revision;
    if (!PrivateFiles::makeFolders(ref.parent_path()) || !PrivateFiles::replace(ref, {commit}))
        throw ModelHubError(Kind::IO, ref.string(), "cannot be written");
}

}  // namespace

HubSettings HubSettings::fromEnvironment() {
    HubSettings settings;
    // Trailing slashes are cut because the URLs are built by appending "/api/models/" and the
    // like; "host//" becomes "host". An unset or empty variable keeps the default endpoint.
    if (const char* endpoint = std::getenv("HF_ENDPOINT"); endpoint && *endpoint) settings.endpoint = endpoint;
    while (settings.endpoint.size() > 1 && settings.endpoint.back() == '/') settings.endpoint.pop_back();
    settings.cacheRoot = HubCache::root();
    settings.documentsRoot = HubCache::documentsRoot();
    settings.localOnly = isTrue(std::getenv("HF_HUB_OFFLINE"));
    return settings;
}

std::filesystem::path HubClient::snapshot(const RepoID& repo, const std::string& revision,
                                          const std::vector<std::string>& patterns, const Progress& progress) const {
    const std::string context = repo.text();
    // Comes first because the revision goes into URLs and into the path of the ref file.
    if (!isSafeRevision(revision)) throw ModelHubError(Kind::NotFound, context, "invalid revision \"" + revision + "\"");
    std::error_code error;
    const auto plain = settings_.documentsRoot / repo.text();
    // This folder wins whatever revision and patterns were asked for. The test for an empty root
    // matters: the path would then be relative and be looked up in the working directory.
    if (!settings_.documentsRoot.empty() && std::filesystem::is_directory(plain, error)) return plain;
    if (settings_.localOnly) {
        if (auto local = HubCache::localSnapshot(settings_.cacheRoot, repo, revision)) return *local;
        throw ModelHubError(Kind::NotFound, context, "not in the local model cache (local-only mode)");
    }
    try {
        return download(repo, revision, patterns, progress);
    } catch (const ModelHubError& failure) {
        // Only a network failure may be answered from the cache. After NotFound or BadResponse the
        // hub did reply, and after IO or SizeMismatch an old snapshot would hide the problem.
        if (failure.kind() != Kind::Network) throw;
        if (auto local = HubCache::localSnapshot(settings_.cacheRoot, repo, revision)) return *local;
        throw;
    }
}

std::filesystem::path HubClient::stagingFolder(const RepoID& repo) const {
    // Lies directly under cacheRoot like the final folder, so that putting it in place is a rename
    // between siblings. The name depends on the repository alone, so repeated calls give the same
    // folder.
    return settings_.cacheRoot / (kStagingPrefix + repo.cacheFolderName());
}

std::filesystem::path HubClient::download(const RepoID& repo, const std::string& revision,
                                          const std::vector<std::string>& patterns, const Progress& progress) const {
    const auto info = fetchInfo(settings_, repo, revision, patterns);
    const auto repoFolder = settings_.cacheRoot / repo.cacheFolderName();
    std::error_code error;
    // A repository not in the cache yet is fetched beside it and moved into
    // place complete, so that its folder never exists half-downloaded.
    const bool staged = !std::filesystem::exists(std::filesystem::symlink_status(repoFolder, error));
    const auto folder = staged ? stagingFolder(repo) : repoFolder;
    // The URL names the commit, not the revision, so the files all belong to one commit even if
    // the branch moves during the transfer.
    SnapshotTransfer transfer(settings_.endpoint + "/" + HttpFetch::escapePath(repo.text()) + "/resolve/" + info.commit + "/",
                              folder, info.files, progress);
    transfer.run(settings_.maxConcurrentDownloads);
    const auto snapshot = transfer.link(info.commit);
    // Written into the folder in use, so a staged ref moves into place with the rename. A request
    // by commit hash needs no ref, because localSnapshot() takes a hash as it is.
    if (revision != info.commit) writeRef(folder, revision, info.commit);
    if (!staged) return snapshot;
    std::filesystem::rename(folder, repoFolder, error);
    if (error) {
        // Another client put the repository in place meanwhile: keep its
        // copy and drop ours (remove_all removes links, never what they name).
        if (!std::filesystem::is_directory(repoFolder)) throw ModelHubError(Kind::IO, repoFolder.string(), error.message());
        // A failure to delete the leftover folder is ignored, since the repository is in place
        // already.
        std::filesystem::remove_all(folder, error);
    }
    // The path is built anew under repoFolder, because the staging folder's name is gone after the
    // rename.
    return repoFolder / "snapshots" / info.commit;
}

}  // namespace quarn
