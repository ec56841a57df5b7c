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
//   2. All or nothing: the fresh database is built first, beside the damaged
//      one under a name of its own (IndexFiles::makeFresh), with the roots
//      recorded, as one file with no log. Only then is the damaged set
//      renamed: "<path>" becomes "<path>.damaged", and "-wal", "-shm" and
//      "-journal" beside it "<path>.damaged-wal" and so on, replacing the set
//      an earlier repair kept; the companions go first, so that a connection
//      made while the names change finds either the whole damaged set or none
//      of it at the database's own name. The fresh file takes "<path>" last.
//      When the fresh database cannot be made (a full disk, a folder that
//      cannot be written), the damaged set and the roots copy stay exactly
//      as they were, and RepairError says why; the same call succeeds once
//      the cause is gone.
//   3. While it checks and replaces the file, the repair holds the process's
//      gate of `path` closed (IndexGate): every IndexStore opening in this
//      process waits for it and then opens the fresh database. During the
//      renames it also holds the damaged file's write lock where SQLite still
//      grants it, so that no writer commits there meanwhile.
//   4. A connection already open on the damaged file (in this process, or in
//      another: a caption helper, a `quarn` command) keeps its descriptors,
//      which follow the renamed files: it reads the damaged copy, and its
//      next write transaction fails with SQLiteError::Cause::Moved (SQLiteDB::
//      transaction), so that nothing is reported written that was lost with
//      the old file. SQLite sees the database moved and deletes no companion
//      by name when it closes.
//   5. The roots (the folders the user asked to index) survive: read from
//      the damaged file where it still reads them, else from the copy kept
//      beside the database ("<path>.roots", written by IndexStore whenever
//      its roots change), and recorded in the fresh database.
//   6. The roots copy is checked before it is believed: a header line
//      ("quarn-roots 1 " and the SHA-256 of the rest, in hexadecimal), then
//      each root followed by a NUL, which no path holds. A copy whose
//      checksum fails, that names no root, or a root that is not an absolute
//      path in valid UTF-8, counts as absent. A copy without the header (as
//      earlier versions wrote it) is believed only when it is such a list of
//      absolute UTF-8 paths. It is written durably: the file and its folder
//      synced before keepRoots returns.
//
// Thread safety: from any thread; several processes may repair at once (the
// second finds a fresh, sound database).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"

namespace quarn::IndexRepair {

// A damaged index that could not be replaced (invariant 2): nothing of it was
// renamed or lost. cause() says why, in the terms of the store's errors:
// DiskFull (no room for the fresh database), ReadOnly or Permission (its
// folder cannot be written), IO or Other; what() gives the details, for
// standard error.
class RepairError : public std::runtime_error {
public:
    RepairError(SQLiteError::Cause cause, const std::string& detail);
    [[nodiscard]] SQLiteError::Cause cause() const noexcept { return cause_; }

private:
    SQLiteError::Cause cause_;
};

struct Repair {
    std::vector<std::string> roots;  // the damaged index's roots, recorded in the fresh one
    std::string damage;              // what SQLite's check reported, for standard error
    std::string keptAs;              // "<path>.damaged"
};

// Checks the database at `path` (invariant 1), with the gate of `path` closed
// (invariant 3). When it is damaged, builds a fresh database holding its
// roots (invariant 5), sets the damaged set aside and puts the fresh one in
// its place (invariant 2), and returns the roots; none when the file is sound
// or absent.
// Throws: SQLiteError when the check cannot tell (a lock held too long, a
// full disk); RepairError when the damaged index cannot be replaced. Either
// way nothing was renamed, and the call may be made again later.
[[nodiscard]] std::optional<Repair> repairIfDamaged(const std::string& path);

// What PRAGMA quick_check finds wrong with the database at `path`, without
// repairing anything: for a command that works on the index and must not
// report success over a damaged one. None when it finds nothing. Unlike the
// repair's checks (invariant 1) it only reads, so it never waits for a
// writer; damage inside FTS5's encoding is left to the searches that meet it.
// Throws: SQLiteError when the check cannot tell.
[[nodiscard]] std::optional<std::string> damageAt(const std::string& path);

// What a person is told of a damaged index at `path`, by the command-line
// tools, which leave the repair to the application:
// "The index at <path> is damaged. Quarn rebuilds it the next time the
// application starts."
[[nodiscard]] std::string damagedNotice(const std::string& path);

// The same of an index that a repair replaced while a command wrote to it
// (SQLiteError::Cause::Moved): "The index at <path> was replaced while this
// command wrote to it. Run the command again."
[[nodiscard]] std::string movedNotice(const std::string& path);

// The copy of the roots kept beside the database at `path` (invariant 6):
// replaced atomically and durably, owner-only (PrivateFiles), when `roots`
// differ from it; a failed write is ignored, the database stays the record.
void keepRoots(const std::string& path, const std::vector<std::string>& roots);

// The roots of the copy beside the database at `path`; empty when there is
// none, it cannot be read, or it fails its check (invariant 6).
[[nodiscard]] std::vector<std::string> keptRoots(const std::string& path);

// True iff `path` is a file the repair keeps beside the database at
// `databasePath`: the copy of its roots (or one being written), a damaged
// database set aside with its companions, or a fresh one being built. Such
// files are never indexed.
[[nodiscard]] bool isFileOf(std::string_view databasePath, std::string_view path);

}  // namespace quarn::IndexRepair
