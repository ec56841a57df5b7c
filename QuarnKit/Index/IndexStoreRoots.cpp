// Roots with their file-event cursor, and the project roots of file rows.
#include <algorithm>
#include <bit>
#include <filesystem>
#include <system_error>

#include "Platform/Linux/HomeFolder.hpp"
#include "QuarnKit/Index/IndexRepair.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Index/ProjectRoots.hpp"
#include "QuarnKit/Support/Clock.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"

namespace quarn {
namespace {

constexpr const char* kInsertRoot = "INSERT OR IGNORE INTO roots (path, added_at) VALUES (?, ?);";
constexpr std::size_t kInferredRoots = 8;
constexpr std::size_t kBackfillPage = 500;

// The pieces of `text` between "/"s, empty pieces included ("/a/b" gives "",
// "a" and "b").
std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> result;
    for (std::size_t start = 0;;) {
        std::size_t slash = text.find('/', start);
        result.push_back(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return result;
        start = slash + 1;
    }
}

// The root that the file at `path` votes for, or "" for none: the sub-folder
// of the home folder that holds it, else the folder three levels below the
// file-system root. An unknown home folder ("") holds nothing.
std::string candidateRoot(std::string_view path, const std::string& home) {
    std::string homePrefix = home + '/';
    if (!home.empty() && path.starts_with(homePrefix)) {
        std::vector<std::string_view> rest = pieces(path.substr(homePrefix.size()));
        return rest.size() >= 2 ? homePrefix + std::string(rest.front()) : std::string();
    }
    std::vector<std::string_view> all = pieces(path);
    if (all.size() <= 4) return {};
    return std::string(all[0]) + '/' + std::string(all[1]) + '/' + std::string(all[2]) + '/' +
           std::string(all[3]);
}

// The candidates by votes, most first (ties by path, for a stable order).
std::vector<std::string> rankedCandidates(const std::vector<std::string>& paths, const std::string& home) {
    std::unordered_map<std::string, std::int64_t> votes;
    for (const std::string& path : paths)
        if (std::string candidate = candidateRoot(path, home); !candidate.empty()) ++votes[candidate];
    std::vector<std::pair<std::string, std::int64_t>> ranked(votes.begin(), votes.end());
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::vector<std::string> candidates;
    for (std::size_t i = 0; i < ranked.size() && i < kInferredRoots; ++i) candidates.push_back(ranked[i].first);
    return candidates;
}

bool exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

struct PendingRow {
    std::int64_t id = 0;
    std::string path;
};

}  // namespace

void IndexStore::addRoot(const std::string& path) {
    db_.run(kInsertRoot, {path, Clock::secondsSince1970()});
    keepRootsCopy();
}

void IndexStore::removeRoot(const std::string& path) {
    db_.run("DELETE FROM roots WHERE path = ?;", {path});
    keepRootsCopy();
}

void IndexStore::keepRootsCopy() noexcept {
    // Only a help for a rebuild: the roots stay recorded in the database
    // whatever becomes of their copy.
    try {
        std::vector<std::string> paths;
        for (RootEntry& root : roots()) paths.push_back(std::move(root.path));
        IndexRepair::keepRoots(path_, paths);
    } catch (const std::exception&) {
    }
}

std::vector<IndexStore::RootEntry> IndexStore::roots() {
    return db_.query("SELECT path, last_event_id FROM roots ORDER BY path;", {}, [](const Statement& r) {
        std::int64_t stored = r.integer(1);
        return RootEntry{r.text(0), stored < 0 ? 0 : static_cast<std::uint64_t>(stored)};
    });
}

void IndexStore::setLastEventID(std::uint64_t eventID, const std::string& root) {
    db_.run("UPDATE roots SET last_event_id = ? WHERE path = ?;", {std::bit_cast<std::int64_t>(eventID), root});
}

bool IndexStore::replayRootsOnce(const std::string& marker) {
    return db_.transaction([&] {
        const auto done = db_.query("SELECT 1 FROM meta WHERE key = ?;", {marker}, [](const Statement&) { return 1; });
        if (!done.empty()) return false;
        db_.run("INSERT INTO meta (key, value) VALUES (?, ?);", {marker, std::to_string(Clock::secondsSince1970())});
        db_.run("UPDATE roots SET last_event_id = 0;");
        return true;
    });
}

std::vector<std::string> IndexStore::inferRootIfMissing() {
    if (!roots().empty()) return {};
    std::vector<std::string> paths =
        db_.query("SELECT path FROM files;", {}, [](const Statement& r) { return r.text(0); });
    if (paths.empty()) return {};
    const std::string home = homeFolder();
    const std::string homeParent(PathNames::parentFolder(home));
    std::vector<std::string> kept = rankedCandidates(paths, home);
    std::erase_if(kept, [&](const std::string& candidate) {
        return candidate == home || candidate == homeParent || !exists(candidate);
    });
    for (const std::string& candidate : kept) db_.run(kInsertRoot, {candidate, Clock::secondsSince1970()});
    if (!kept.empty()) keepRootsCopy();
    return kept;
}

IndexStore::BackfillResult IndexStore::backfillProjectRoots(const BackfillProgress& progress) {
    std::vector<PendingRow> rows = db_.query("SELECT id, path FROM files WHERE project_root IS NULL;", {},
                                             [](const Statement& r) { return PendingRow{r.integer(0), r.text(1)}; });
    BackfillResult result{static_cast<std::int64_t>(rows.size()), 0};
    ProjectRoots::Cache cache;
    for (std::size_t start = 0; start < rows.size(); start += kBackfillPage) {
        std::size_t end = std::min(rows.size(), start + kBackfillPage);
        // The folder listings run inside the transaction, so the write lock is
        // held for one page at a time and other writers get in between pages.
        db_.transaction([&] {
            // One statement per page, bound again for each row: compiling the
            // UPDATE would otherwise cost more than the row's own work.
            Statement update = db_.prepare("UPDATE files SET project_root = ? WHERE id = ?;");
            for (std::size_t i = start; i < end; ++i) {
                std::optional<std::string> root = ProjectRoots::root(rows[i].path, std::nullopt, cache);
                if (root) ++result.inProject;
                update.reset();
                update.bind({root.value_or(""), rows[i].id});
                update.run();
            }
        });
        if (progress) progress(static_cast<std::int64_t>(end), result.scanned);
    }
    return result;
}

std::unordered_set<std::int64_t> IndexStore::projectSourceFileIDs() {
    std::unordered_set<std::int64_t> ids;
    Statement statement =
        db_.prepare("SELECT id, path FROM files WHERE project_root IS NOT NULL AND project_root != '';");
    while (statement.step())
        if (SourceFiles::isCode(PathNames::lastComponent(statement.text(1)), "")) ids.insert(statement.integer(0));
    return ids;
}

}  // namespace quarn
