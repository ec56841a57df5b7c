#include "QuarnKit/Index/IndexFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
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
constexpr std::string_view kSidecarInfixes[] = {".vectors-", ".impact-", kDamaged, kRootsCopy, kFresh};
// The files beside the database written through a temporary (PrivateFiles::
// replace: "<file>.XXXXXX"): those named by these prefixes, whose own names
// hold no dot after them, and the roots copy.
constexpr std::string_view kReplacedInfixes[] = {".vectors-", ".impact-"};
constexpr std::size_t kRandomLetters = 6;  // mkstemp's XXXXXX

bool isSidecar(std::string_view name, std::string_view database) {
    if (!name.starts_with(database)) return false;
    const std::string_view rest = name.substr(database.size());
    for (std::string_view infix : kSidecarInfixes)
        if (rest.starts_with(infix)) return true;
    return false;
}

bool isRandom(std::string_view letters) {
    return letters.size() == kRandomLetters && std::all_of(letters.begin(), letters.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c));
           });
}

// True iff `replaced` (what follows the database's name) is a file written
// through a temporary.
bool isReplaced(std::string_view replaced) {
    if (replaced == kRootsCopy) return true;
    for (std::string_view infix : kReplacedInfixes) {
        if (replaced.size() > infix.size() && replaced.starts_with(infix) && replaced.rfind('.') == 0) return true;
    }
    return false;
}

fs::path folderOf(const fs::path& database) {
    return database.has_parent_path() ? database.parent_path() : fs::path(".");
}

// True iff `name` is "<database><file>.XXXXXX" for a <file> written through
// a temporary (isReplaced): a temporary of such a file.
bool isTemporaryOfReplaced(std::string_view name, std::string_view database) {
    const std::size_t dot = name.rfind('.');
    if (!name.starts_with(database) || dot == std::string_view::npos || dot <= database.size()) return false;
    return isRandom(name.substr(dot + 1)) && isReplaced(name.substr(database.size(), dot - database.size()));
}

// True iff `name` is "<database>.fresh-XXXXXX", alone or with a companion's
// suffix or its roots copy's: a repair's fresh database.
bool isFreshDatabase(std::string_view name, std::string_view database) {
    if (!name.starts_with(database) || !name.substr(database.size()).starts_with(kFresh)) return false;
    const std::string_view rest = name.substr(database.size() + kFresh.size());
    if (rest.size() < kRandomLetters || !isRandom(rest.substr(0, kRandomLetters))) return false;
    const std::string_view companion = rest.substr(kRandomLetters);
    return companion.empty() || companion == kRootsCopy ||
           std::find(std::begin(kCompanions), std::end(kCompanions), companion) != std::end(kCompanions);
}

// Calls `visit` with each entry of the database's folder and the database's
// file name.
void forEachBeside(const fs::path& database,
                   const std::function<void(const fs::directory_entry&, std::string_view database)>& visit) {
    const std::string name = database.filename().string();
    std::error_code error;
    for (fs::directory_iterator entry(folderOf(database), error), end; !error && entry != end; entry.increment(error))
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
        const fs::path file = entry.path().filename();
        if (!(isTemporaryOfReplaced(file.native(), name) || isFreshDatabase(file.native(), name)) ||
            entry.symlink_status(error).type() != fs::file_type::regular)
            return;
        const fs::file_time_type written = entry.last_write_time(error);
        if (!error && written < abandoned) fs::remove(entry.path(), error);
    });
}

// Creates the database file empty (an empty file is an empty database) with
// mode 0600 when nothing is at its path, without ever opening the path: a
// fresh private file beside it gets the name through link(), which fails
// with EEXIST when a file is there by then. Opening the database itself would
// not do: closing any descriptor of a file drops every POSIX lock the process
// holds on it, those of SQLite's connections to it included.
void createIfAbsent(const fs::path& database) {
    struct stat info {};
    if (::lstat(database.c_str(), &info) == 0 || errno != ENOENT) return;
    std::string fresh = (folderOf(database) / ("." + database.filename().string() + ".new-XXXXXX")).string();
    const FileDescriptor made(::mkostemp(fresh.data(), O_CLOEXEC));
    if (!made) return;
    // A file system without hard links leaves the creation to SQLite; the
    // next opening tightens what it made.
    if (::fchmod(made.get(), PrivateFiles::kFileMode) == 0) static_cast<void>(::link(fresh.c_str(), database.c_str()));
    ::unlink(fresh.c_str());
}

}  // namespace

const std::string& prepare(const std::string& path) {
    const fs::path database(path);
    if (database.has_parent_path()) {
        const fs::path folder = database.parent_path();
        if (!PrivateFiles::makeFolders(folder)) return path;
        if (BaseDirectories::isOwnFolder(folder)) PrivateFiles::tighten(folder);
    }
    // Made here, before SQLite creates its companions; an existing database is
    // tightened by its path with the rest.
    createIfAbsent(database);
    PrivateFiles::tighten(database);
    tightenOwnFiles(database);
    removeAbandonedTemporaries(database);
    return path;
}

std::string makeFresh(const std::string& path) {
    std::string fresh = path + std::string(kFresh) + "XXXXXX";
    const FileDescriptor made(::mkostemp(fresh.data(), O_CLOEXEC));
    if (!made || ::fchmod(made.get(), PrivateFiles::kFileMode) != 0) {
        const std::error_code error(errno, std::generic_category());
        if (made) ::unlink(fresh.c_str());
        throw fs::filesystem_error("making a fresh database", path, error);
    }
    return fresh;
}

bool isKeptBeside(std::string_view database, std::string_view path) {
    if (!path.starts_with(database)) return false;
    const std::string_view rest = path.substr(database.size());
    return rest.starts_with(kRootsCopy) || rest.starts_with(kDamaged) || rest.starts_with(kFresh);
}

bool isTooYoungToRewrite(const std::string& path) {
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(path, error);
    if (error) return false;
    const auto age = fs::file_time_type::clock::now() - written;
    return age >= fs::file_time_type::duration::zero() && age < kMinRewriteAge;
}

}  // namespace quarn::IndexFiles
