// FullDiskVFS: the way SQLite reads a database whose disk is full, whatever
// else the process has open on it.
//
// Reading through a write-ahead log needs its shared-memory index, and when
// that index is out of date (its last user stopped before closing, or it was
// never built for the frames the log holds) a reader rebuilds it, which grows
// its file: on a full disk that fails with "disk I/O error". SQLite keeps one
// mapping of that index per database file per process, so a connection of
// its own cannot avoid growing it while any other connection of the process
// has it mapped read-write.
//
// A connection opened through this VFS never uses the shared index: every
// map of it answers SQLITE_READONLY_CANTINIT, so SQLite builds an index of
// its own in memory from the log at each read that finds the log changed,
// which needs no byte of disk. Files, locks and the shared index's locks are
// those of the default VFS, so it takes a reader's locks like any reader.
// While it reads, it also holds the lock of the first reader's slot
// (shared), so that no writer restarts the log under it: a writer that finds
// room appends instead.
//
// Invariants:
//   1. Registered once per process, on first use, never as the default VFS.
//   2. Every file opened through it behaves as the default VFS's file, except
//      that its shared-memory index is never mapped or grown.
//
// Thread safety: all functions may be called from any thread.
#pragma once

struct sqlite3;

namespace quarn::FullDiskVFS {

// The VFS's registered name, to open a connection with (sqlite3_open_v2's
// zVfs). Registers it on the first call.
// Throws: std::runtime_error when SQLite has no default VFS to build on.
const char* name();

// Whether connection `db` was opened through this VFS.
bool serves(sqlite3* db) noexcept;

}  // namespace quarn::FullDiskVFS
