#include "QuarnKit/Index/IndexRepair.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "Platform/Linux/PrivateFiles.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteDB.hpp"

namespace quarn::IndexRepair {
namespace {

namespace fs = std::filesystem;

// The damaged set's names, companions first (invariant 2).
constexpr const char* kSetAsideOrder[] = {"-wal", "-shm", "-journal", ""};

// The problems quick_check lists at the most: enough to tell the damage.
constexpr const char* kQuickCheck = "PRAGMA quick_check(5);";

// What follows the database's name in the names of the files kept beside it:
// the copy of its roots, and the damaged set (with its companions' suffixes).
constexpr std::string_view kRootsCopySuffix = ".roots";
constexpr std::string_view kDamagedSuffix = ".damaged";

std::string copyPath(const std::string& path) { return path + std::string(kRootsCopySuffix); }

// Whether the database is a file that can have files beside it (not one in
// memory nor one named by a URI).
bool isOnDisk(const std::string& path) { return !path.empty() && path != ":memory:" && !path.starts_with("file:"); }

// Each root followed by a NUL, which no path holds.
std::string encoded(const std::vector<std::string>& roots) {
    std::string text;
    for (const std::string& root : roots) {
        text += root;
        text += '\0';
    }
    return text;
}

// A row of quick_check that says a check could not run, not that it found
// damage: later SQLite versions check FTS5's tables too, and say so when they
// cannot (a tokenizer the connection lacks, say).
bool isUncheckedNote(const std::string& problem) { return problem.starts_with("unable to validate"); }

// The problems that quick_check finds; empty when it finds none.
std::vector<std::string> quickCheckProblems(SQLiteDB& db) {
    std::vector<std::string> problems =
        db.query(kQuickCheck, {}, [](const Statement& row) { return row.text(0); });
    std::erase_if(problems, [](const std::string& problem) { return problem == "ok" || isUncheckedNote(problem); });
    return problems;
}

// The full-text tables that exist in the database. quick_check looks at their
// b-trees but not at FTS5's own encoding inside them.
std::vector<std::string> fullTextTables(SQLiteDB& db) {
    return db.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('fts_chunks', 'fts_chunks_tri') "
                    "ORDER BY name;",
                    {}, [](const Statement& row) { return row.text(0); });
}

// What FTS5's own check finds in `table`; none when it is sound. It reads the
// whole table, so it runs only once damage was met (repairIfDamaged).
// Throws: SQLiteError when the check cannot run (a read-only connection, a
// lock held too long): that tells nothing of damage.
std::optional<std::string> fullTextDamageOf(SQLiteDB& db, const std::string& table) {
    try {
        db.exec("INSERT INTO \"" + table + "\"(\"" + table + "\") VALUES ('integrity-check');");
        return std::nullopt;
    } catch (const SQLiteError& error) {
        if (error.cause() != SQLiteError::Cause::Corrupt) throw;
        return table + ": " + error.message();
    }
}

// What SQLite's checks say of the database; none when it is sound.
std::optional<std::string> damageOf(SQLiteDB& db) {
    std::vector<std::string> problems = quickCheckProblems(db);
    if (problems.empty()) {
        for (const std::string& table : fullTextTables(db))
            if (std::optional<std::string> damage = fullTextDamageOf(db, table)) problems.push_back(std::move(*damage));
    }
    if (problems.empty()) return std::nullopt;
    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
    return text;
}

// The roots as the damaged file still gives them; none when it cannot.
std::optional<std::vector<std::string>> readableRoots(SQLiteDB& db) {
    try {
        return db.query("SELECT path FROM roots ORDER BY path;", {}, [](const Statement& row) { return row.text(0); });
    } catch (const SQLiteError&) {
        return std::nullopt;
    }
}

struct Found {
    std::string damage;
    std::vector<std::string> roots;
};

// Checks the database (invariant 1) and, when damaged, gathers its roots
// (invariant 4). The connection is closed again before anything is renamed.
std::optional<Found> examine(const std::string& path) {
    try {
        SQLiteDB db(path);
        std::optional<std::string> damage = damageOf(db);
        if (!damage) return std::nullopt;
        std::optional<std::vector<std::string>> roots = readableRoots(db);
        return Found{std::move(*damage), roots ? std::move(*roots) : keptRoots(path)};
    } catch (const SQLiteError& error) {
        if (error.cause() != SQLiteError::Cause::Corrupt) throw;
        return Found{error.message(), keptRoots(path)};
    }
}

void setAside(const std::string& path, const std::string& keptAs) {
    for (const char* suffix : kSetAsideOrder) fs::remove(keptAs + suffix);
    for (const char* suffix : kSetAsideOrder) {
        std::error_code error;
        fs::rename(path + suffix, keptAs + suffix, error);
        // A companion that does not exist has nothing to keep.
        if (error && error != std::errc::no_such_file_or_directory)
            throw fs::filesystem_error("setting the damaged index aside", path + suffix, keptAs + suffix, error);
    }
}

}  // namespace

std::optional<Repair> repairIfDamaged(const std::string& path) {
    std::error_code error;
    if (!fs::exists(path, error)) return std::nullopt;
    std::optional<Found> found = examine(path);
    if (!found) return std::nullopt;
    Repair repair{std::move(found->roots), std::move(found->damage), path + std::string(kDamagedSuffix)};
    setAside(path, repair.keptAs);
    IndexStore fresh(path);
    for (const std::string& root : repair.roots) fresh.addRoot(root);
    return repair;
}

void keepRoots(const std::string& path, const std::vector<std::string>& roots) {
    if (!isOnDisk(path) || keptRoots(path) == roots) return;
    const std::string text = encoded(roots);
    static_cast<void>(PrivateFiles::replace(copyPath(path), {text}));
}

std::vector<std::string> keptRoots(const std::string& path) {
    if (!isOnDisk(path)) return {};
    std::ifstream copy(copyPath(path), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    std::vector<std::string> roots;
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        roots.push_back(text.substr(start, end - start));
    return roots;
}

bool isFileOf(std::string_view databasePath, std::string_view path) {
    if (!path.starts_with(databasePath)) return false;
    const std::string_view rest = path.substr(databasePath.size());
    return rest.starts_with(kRootsCopySuffix) || rest.starts_with(kDamagedSuffix);
}

}  // namespace quarn::IndexRepair
