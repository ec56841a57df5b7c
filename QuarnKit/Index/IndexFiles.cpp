#include "QuarnKit/Index/IndexFiles.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "Platform/Linux/BaseDirectories.hpp"
#include "Platform/Linux/PrivateFiles.hpp"

namespace quarn::IndexFiles {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kMinRewriteAge{30};
// A writer writes its temporary within seconds, so one an hour old was left
// by a writer that was killed. Even a writer stopped that long loses no more
// than that one write: its rename fails.
constexpr std::chrono::hours kAbandonedAfter{1};

// What follows the database's name in the name of one of its own files.
constexpr std::string_view kCompanions[] = {"-wal", "-shm", "-journal"};
constexpr std::string_view kSidecarInfixes[] = {".vectors-", ".impact-", ".damaged", ".roots"};
// The files beside the database written through a temporary (PrivateFiles::
// replace: "<file>.XXXXXX"), whose own names hold no dot after these.
constexpr std::string_view kReplacedInfixes[] = {".vectors-", ".impact-"};
constexpr std::size_t kRandomLetters = 6;  // mkstemp's XXXXXX

bool isSidecar(std::string_view name, std::string_view database) {
    if (!name.starts_with(database)) return false;
    const std::string_view rest = name.substr(database.size());
    for (std::string_view infix : kSidecarInfixes)
        if (rest.starts_with(infix)) return true;
    return false;
}

// True iff `name` is "<database><infix><file>.XXXXXX" for one of
// kReplacedInfixes and a <file> without a dot: a temporary of such a file.
bool isTemporaryOfReplaced(std::string_view name, std::string_view database) {
    const std::size_t dot = name.rfind('.');
    if (!name.starts_with(database) || dot == std::string_view::npos || dot <= database.size()) return false;
    const std::string_view random = name.substr(dot + 1);
    const std::string_view replaced = name.substr(database.size(), dot - database.size());
    if (random.size() != kRandomLetters ||
        !std::all_of(random.begin(), random.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return false;
    for (std::string_view infix : kReplacedInfixes) {
        if (replaced.size() > infix.size() && replaced.starts_with(infix) && replaced.rfind('.') == 0) return true;
    }
    return false;
}

// Calls `visit` with each entry of the database's folder and the database's
// file name.
void forEachBeside(const fs::path& database,
                   const std::function<void(const fs::directory_entry&, std::string_view database)>& visit) {
    const std::string name = database.filename().string();
    std::error_code error;
    const fs::path folder = database.has_parent_path() ? database.parent_path() : fs::path(".");
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        visit(*entry, name);
}

void tightenOwnFiles(const fs::path& database) {
    for (std::string_view suffix : kCompanions) PrivateFiles::tighten(database.string() + std::string(suffix));
    forEachBeside(database, [](const fs::directory_entry& entry, std::string_view name) {
        if (isSidecar(entry.path().filename().native(), name)) PrivateFiles::tighten(entry.path());
    });
}

// Removes the temporaries that writers killed mid-write left beside the
// database (up to a vector snapshot's size each); a live writer's is younger.
void removeAbandonedTemporaries(const fs::path& database) {
    const auto abandoned = fs::file_time_type::clock::now() - kAbandonedAfter;
    forEachBeside(database, [&](const fs::directory_entry& entry, std::string_view name) {
        std::error_code error;
        if (!isTemporaryOfReplaced(entry.path().filename().native(), name) ||
            entry.symlink_status(error).type() != fs::file_type::regular)
            return;
        const fs::file_time_type written = entry.last_write_time(error);
        if (!error && written < abandoned) fs::remove(entry.path(), error);
    });
}

}  // namespace

const std::string& prepare(const std::string& path) {
    const fs::path database(path);
    if (database.has_parent_path()) {
        const fs::path folder = database.parent_path();
        if (!PrivateFiles::makeFolders(folder)) return path;
        if (BaseDirectories::isOwnFolder(folder)) PrivateFiles::tighten(folder);
    }
    // Made (or tightened) here, before SQLite creates its companions.
    static_cast<void>(PrivateFiles::open(database, O_RDONLY));
    tightenOwnFiles(database);
    removeAbandonedTemporaries(database);
    return path;
}

bool isTooYoungToRewrite(const std::string& path) {
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(path, error);
    if (error) return false;
    const auto age = fs::file_time_type::clock::now() - written;
    return age >= fs::file_time_type::duration::zero() && age < kMinRewriteAge;
}

}  // namespace quarn::IndexFiles
