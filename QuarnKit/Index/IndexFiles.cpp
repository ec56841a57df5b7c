#include "QuarnKit/Index/IndexFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "Platform/Linux/BaseDirectories.hpp"
#include "Platform/Linux/PrivateFiles.hpp"

namespace quarn::IndexFiles {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kMinRewriteAge{30};

// What follows the database's name in the name of one of its own files.
constexpr std::string_view kCompanions[] = {"-wal", "-shm", "-journal"};
constexpr std::string_view kSidecarInfixes[] = {".vectors-", ".impact-", ".damaged"};

bool isSidecar(std::string_view name, std::string_view database) {
    if (!name.starts_with(database)) return false;
    const std::string_view rest = name.substr(database.size());
    for (std::string_view infix : kSidecarInfixes)
        if (rest.starts_with(infix)) return true;
    return false;
}

fs::path folderOf(const fs::path& database) {
    return database.has_parent_path() ? database.parent_path() : fs::path(".");
}

void tightenOwnFiles(const fs::path& database) {
    for (std::string_view suffix : kCompanions) PrivateFiles::tighten(database.string() + std::string(suffix));
    const std::string name = database.filename().string();
    std::error_code error;
    for (fs::directory_iterator entry(folderOf(database), error), end; !error && entry != end; entry.increment(error))
        if (isSidecar(entry->path().filename().native(), name)) PrivateFiles::tighten(entry->path());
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
    return path;
}

bool isTooYoungToRewrite(const std::string& path) {
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(path, error);
    return !error && fs::file_time_type::clock::now() - written < kMinRewriteAge;
}

}  // namespace quarn::IndexFiles
