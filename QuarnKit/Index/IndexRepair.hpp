// IndexRepair: what becomes of an index database that SQLite finds damaged
// (SQLiteError::Cause::Corrupt: a bad sector, a file cut short, a power cut
// on a drive that lies about its flushes). The index is a cache of the
// user's files, so a damaged one is set aside and built again from the
// folders it indexed; nothing of the user's is touched.
//
// Invariants:
//   1. Nothing is set aside on one error alone: SQLite's own checks, on a
//      connection of its own, must find the file damaged, or fail for damage
//      itself. They are PRAGMA quick_check and, when it finds nothing, FTS5's
//      integrity-check of each full-text table, whose encoding quick_check
//      does not look into. A check that cannot run (a read-only connection,
//      a lock held too long) tells nothing: it is never damage.
//   2. The damaged set is renamed, never copied, opened or written outside
//      SQLite: "<path>" becomes "<path>.damaged", and "-wal", "-shm" and
//      "-journal" beside it become "<path>.damaged-wal" and so on, replacing
//      the set an earlier repair kept. The companions go first, so that a
//      connection made while the names change finds either the whole damaged
//      set or none of it at the database's own name.
//   3. A connection that another process (a caption helper, a `quarn`
//      command) holds on the damaged file keeps its descriptors, which follow
//      the renamed files: it goes on with the damaged copy, failing as it did
//      before, and what it writes there is lost with it. SQLite sees the
//      database moved and deletes no companion by name when it closes.
//      Only a connection made in the instant of the renames themselves can
//      mix the two sets; the application stops its own helpers first.
//   4. The roots (the folders the user asked to index) survive: read from
//      the damaged file where it still reads them, else from the copy kept
//      beside the database ("<path>.roots", written by IndexStore whenever
//      its roots change), and recorded in the fresh database.
//
// Thread safety: from any thread; several processes may repair at once (the
// second finds a fresh, sound database).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::IndexRepair {

struct Repair {
    std::vector<std::string> roots;  // the damaged index's roots, recorded in the fresh one
    std::string damage;              // what SQLite's check reported, for standard error
    std::string keptAs;              // "<path>.damaged"
};

// Checks the database at `path` (invariant 1). When it is damaged, sets it
// aside (invariant 2), creates a fresh database at `path` holding its roots
// (invariant 4) and returns them; none when the file is sound or absent.
// Throws: SQLiteError when the check cannot tell (a lock held too long, a
// full disk) or the fresh database cannot be made;
// std::filesystem::filesystem_error when the damaged file cannot be renamed.
[[nodiscard]] std::optional<Repair> repairIfDamaged(const std::string& path);

// The copy of the roots kept beside the database at `path`: replaced
// atomically, owner-only (PrivateFiles), when `roots` differ from it; a
// failed write is ignored, the database stays the record.
void keepRoots(const std::string& path, const std::vector<std::string>& roots);

// The roots of the copy beside the database at `path`; empty when there is
// none or it cannot be read.
[[nodiscard]] std::vector<std::string> keptRoots(const std::string& path);

// True iff `path` is a file the repair keeps beside the database at
// `databasePath`: the copy of its roots (or one being written), or a damaged
// database set aside with its companions. Such files are never indexed.
[[nodiscard]] bool isFileOf(std::string_view databasePath, std::string_view path);

}  // namespace quarn::IndexRepair
