#include "QuarnKit/Index/IndexFiles.hpp"

#include <fcntl.h>

#include <chrono>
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
constexpr std::string_view kSidecarInfixes[] = {".vectors-", ".impact-", ".damaged", ".roots"};

bool isSidecar(std::string_view name, std::string_view database) {
    if (!name.starts_with(database)) return false;
    const std::string_view rest = name.substr(database.size());
    for (std::string_view infix : kSidecarInfixes)
        if (rest.starts_with(infix)) return true;
    return false;
}

void tightenOwnFiles(const fs::path& database) {
    for (std::string_view suffix : kCompanions) PrivateFiles::tighten(database.string() + std::string(suffix));
    const std::string name = database.filename().string();
    std::error_code error;
    const fs::path folder = database.has_parent_path() ? database.parent_path() : fs::path(".");
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        if (isSidecar(entry->path().filename().native(), name)) PrivateFiles::tighten(entry->path());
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
    return path;
}

bool isTooYoungToRewrite(const std::string& path) {
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(path, error);
    return !error && fs::file_time_type::clock::now() - written < kMinRewriteAge;
}

}  // namespace quarn::IndexFiles
