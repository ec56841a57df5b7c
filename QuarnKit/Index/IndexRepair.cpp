#include "QuarnKit/Index/IndexRepair.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <type_traits>

#include "Platform/Crypto/SHA256.hpp"
#include "Platform/Linux/PrivateFiles.hpp"
#include "QuarnKit/Index/IndexFiles.hpp"
#include "QuarnKit/Index/IndexGate.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteDB.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::IndexRepair {
namespace {

namespace fs = std::filesystem;

// The problems quick_check lists at the most: enough to tell the damage.
constexpr const char* kQuickCheck = "PRAGMA quick_check(5);";

// The header line of the roots copy, before the checksum of the rest
// (invariant 6).
constexpr std::string_view kRootsHeader = "quarn-roots 1 ";

std::string copyPath(const std::string& path) { return path + std::string(IndexFiles::kRootsCopy); }

// Whether the database is a file that can have files beside it (not one in
// memory nor one named by a URI).
bool isOnDisk(const std::string& path) { return !path.empty() && path != ":memory:" && !path.starts_with("file:"); }

std::string digestOf(std::string_view body) {
    SHA256 digest;
    digest.update(body);
    return digest.hexDigest();
}

// Each root followed by a NUL, which no path holds, after the header line.
std::string encoded(const std::vector<std::string>& roots) {
    std::string body;
    for (const std::string& root : roots) {
        body += root;
        body += '\0';
    }
    return std::string(kRootsHeader) + digestOf(body) + "\n" + body;
}

// The roots of a list of them, each followed by a NUL; none unless there is
// at least one and each is an absolute path in valid UTF-8.
std::vector<std::string> rootsIn(std::string_view body) {
    if (body.empty() || body.back() != '\0') return {};
    std::vector<std::string> roots;
    for (std::size_t start = 0, end; (end = body.find('\0', start)) != std::string_view::npos; start = end + 1) {
        const std::string_view root = body.substr(start, end - start);
        if (!root.starts_with('/') || !Text::isValidUTF8(root)) return {};
        roots.emplace_back(root);
    }
    return roots;
}

// The roots a copy holds (invariant 6): none when it fails its check.
std::vector<std::string> decoded(std::string_view text) {
    // Earlier versions wrote the list alone.
    if (!text.starts_with(kRootsHeader)) return rootsIn(text);
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos) return {};
    const std::string_view digest = text.substr(kRootsHeader.size(), lineEnd - kRootsHeader.size());
    const std::string_view body = text.substr(lineEnd + 1);
    return digest == digestOf(body) ? rootsIn(body) : std::vector<std::string>{};
}

// The errno of a failed system call in the store's terms (RepairError).
SQLiteError::Cause causeOfErrno(int code) {
    switch (code) {
    case ENOSPC:
    case EDQUOT: return SQLiteError::Cause::DiskFull;
    case EROFS: return SQLiteError::Cause::ReadOnly;
    case EACCES:
    case EPERM: return SQLiteError::Cause::Permission;
    default: return SQLiteError::Cause::IO;
    }
}

// The exception in flight as a RepairError about `path`; call in a handler.
RepairError failedReplacing(const std::string& path) {
    const std::string why = "the damaged index " + path + " could not be replaced: ";
    try {
        throw;
    } catch (const RepairError& error) {
        return error;
    } catch (const SQLiteError& error) {
        return RepairError(error.cause(), why + error.what());
    } catch (const fs::filesystem_error& error) {
        return RepairError(causeOfErrno(error.code().value()), why + error.what());
    } catch (const std::exception& error) {
        return RepairError(SQLiteError::Cause::Other, why + error.what());
    }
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

// The problems as one text; none when there are none.
std::optional<std::string> joined(const std::vector<std::string>& problems) {
    if (problems.empty()) return std::nullopt;
    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
    return text;
}

// What SQLite's checks say of the database; none when it is sound.
std::optional<std::string> damageOf(SQLiteDB& db) {
    std::vector<std::string> problems = quickCheckProblems(db);
    if (problems.empty()) {
        for (const std::string& table : fullTextTables(db))
            if (std::optional<std::string> damage = fullTextDamageOf(db, table)) problems.push_back(std::move(*damage));
    }
    return joined(problems);
}

// What quick_check alone says of the database: it only reads, so it never
// waits for a writer's lock, as FTS5's check (a write statement) does.
std::optional<std::string> quickDamageOf(SQLiteDB& db) { return joined(quickCheckProblems(db)); }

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

// `check` (damageOf, quickDamageOf) of the file at `path`, on a connection
// of its own that `use` is given while the file is damaged, or none when it
// is sound. A file that SQLite cannot open for damage is damaged, and `use`
// is given none. Throws: SQLiteError when the check cannot tell.
template <class Use>
auto checked(const std::string& path, std::optional<std::string> (*check)(SQLiteDB&), Use use)
    -> std::optional<std::invoke_result_t<Use, std::string, SQLiteDB*>> {
    try {
        SQLiteDB db(path);
        std::optional<std::string> damage = check(db);
        if (!damage) return std::nullopt;
        return use(std::move(*damage), &db);
    } catch (const SQLiteError& error) {
        if (error.cause() != SQLiteError::Cause::Corrupt) throw;
        return use(error.message(), nullptr);
    }
}

// Checks the database (invariant 1) and, when damaged, gathers its roots
// (invariant 5): a damaged file that reads none leaves them to the copy.
std::optional<Found> examine(const std::string& path) {
    return checked(path, damageOf, [&](std::string damage, SQLiteDB* db) {
        std::optional<std::vector<std::string>> roots = db ? readableRoots(*db) : std::nullopt;
        return Found{std::move(damage), roots && !roots->empty() ? std::move(*roots) : keptRoots(path)};
    });
}

// A set's names, the database's own last (invariant 2).
std::vector<std::string> setOf(const std::string& database) {
    std::vector<std::string> names;
    for (std::string_view companion : IndexFiles::kCompanions) names.push_back(database + std::string(companion));
    names.push_back(database);
    return names;
}

// Removes a fresh database that will not be used, with its companions and
// the copy of its roots.
void removeFresh(const std::string& fresh) noexcept {
    std::error_code ignored;
    for (const std::string& name : setOf(fresh)) fs::remove(name, ignored);
    fs::remove(copyPath(fresh), ignored);
}

// The fresh database of a repair, beside the one at `path`, holding `roots`,
// as one file with no log (invariant 2).
// Throws: RepairError; then nothing of it is left.
std::string buildFresh(const std::string& path, const std::vector<std::string>& roots) {
    std::string fresh;
    try {
        fresh = IndexFiles::makeFresh(path);
        IndexStore store(fresh);
        for (const std::string& root : roots) store.addRoot(root);
        const std::vector<std::string> mode = store.db().query(
            "PRAGMA journal_mode = DELETE;", {}, [](const Statement& row) { return row.text(0); });
        if (mode != std::vector<std::string>{"delete"})
            throw RepairError(SQLiteError::Cause::IO, "the fresh index " + fresh + " kept its log");
    } catch (...) {
        RepairError failed = failedReplacing(path);
        if (!fresh.empty()) removeFresh(fresh);
        throw failed;
    }
    // Its roots copy went with addRoot to the fresh name; the damaged index's
    // stays the copy until the fresh one is in place.
    std::error_code ignored;
    fs::remove(copyPath(fresh), ignored);
    return fresh;
}

// The damaged file's write lock, while SQLite still grants it (invariant 3):
// a writer elsewhere cannot commit into the set while it is renamed. A file
// too damaged to lock is renamed all the same.
class WriteLock {
public:
    explicit WriteLock(const std::string& path) {
        try {
            db_.emplace(path);
            db_->exec("BEGIN IMMEDIATE;");
        } catch (const SQLiteError&) {
            db_.reset();
        }
    }
    ~WriteLock() {
        try {
            if (db_) db_->exec("ROLLBACK;");
        } catch (const SQLiteError&) {
            // The lock goes with the connection.
        }
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    std::optional<SQLiteDB> db_;
};

// Renames each existing file of the set `from` to the same file of `to`, in
// set order, replacing the set there; a companion of that set which `from`
// lacks goes, since it would pair with the files renamed.
// Throws: std::filesystem::filesystem_error, after renaming back those done.
void renameSet(const std::string& from, const std::string& to) {
    const std::vector<std::string> names = setOf(from), targets = setOf(to);
    std::vector<bool> moved(names.size(), false);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::error_code error;
        fs::rename(names[i], targets[i], error);
        moved[i] = !error;
        // A companion that does not exist has nothing to move.
        if (!error || error == std::errc::no_such_file_or_directory) continue;
        for (std::size_t undo = i; undo-- > 0;) {
            std::error_code ignored;
            if (moved[undo]) fs::rename(targets[undo], names[undo], ignored);
        }
        throw fs::filesystem_error("renaming the index's files", names[i], targets[i], error);
    }
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        std::error_code ignored;
        if (!moved[i]) fs::remove(targets[i], ignored);
    }
}

// Sets the damaged set aside and puts the fresh database in its place
// (invariant 2). Throws: RepairError, with the damaged set back at its name.
void putInPlace(const std::string& path, const std::string& fresh, const std::string& keptAs) {
    try {
        const WriteLock lock(path);
        renameSet(path, keptAs);
        std::error_code error;
        fs::rename(fresh, path, error);
        if (error) {
            renameSet(keptAs, path);
            throw fs::filesystem_error("putting the fresh index in place", fresh, path, error);
        }
    } catch (...) {
        RepairError failed = failedReplacing(path);
        removeFresh(fresh);
        throw failed;
    }
    // The new names outlive a power cut.
    static_cast<void>(PrivateFiles::syncFolder(fs::path(path).has_parent_path() ? fs::path(path).parent_path() : "."));
}

}  // namespace

RepairError::RepairError(SQLiteError::Cause cause, const std::string& detail)
    : std::runtime_error(detail), cause_(cause) {}

std::optional<Repair> repairIfDamaged(const std::string& path) {
    std::error_code error;
    if (!fs::exists(path, error)) return std::nullopt;
    const IndexGate::Replacing replacing(path);
    std::optional<Found> found = examine(path);
    if (!found) return std::nullopt;
    Repair repair{std::move(found->roots), std::move(found->damage), path + std::string(IndexFiles::kDamaged)};
    const std::string fresh = buildFresh(path, repair.roots);
    putInPlace(path, fresh, repair.keptAs);
    keepRoots(path, repair.roots);
    return repair;
}

std::optional<std::string> damageAt(const std::string& path) {
    return checked(path, quickDamageOf, [](std::string damage, SQLiteDB*) { return damage; });
}

std::string damagedNotice(const std::string& path) {
    return "The index at " + path + " is damaged. Quarn rebuilds it the next time the application starts.";
}

std::string movedNotice(const std::string& path) {
    return "The index at " + path + " was replaced while this command wrote to it. Run the command again.";
}

void keepRoots(const std::string& path, const std::vector<std::string>& roots) {
    if (!isOnDisk(path) || keptRoots(path) == roots) return;
    const std::string text = encoded(roots);
    static_cast<void>(PrivateFiles::replaceDurably(copyPath(path), {text}));
}

std::vector<std::string> keptRoots(const std::string& path) {
    if (!isOnDisk(path)) return {};
    std::ifstream copy(copyPath(path), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    return decoded(text);
}

bool isFileOf(std::string_view databasePath, std::string_view path) {
    return IndexFiles::isKeptBeside(databasePath, path);
}

}  // namespace quarn::IndexRepair
