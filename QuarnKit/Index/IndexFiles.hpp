// IndexFiles: the files of an index database on disk, kept private
// (PrivateFiles) before SQLite opens them.
//
// The database's own files are the database itself; SQLite's "-wal", "-shm"
// and "-journal" beside it; and the files kept beside it under its name: the
// vector snapshots ("<name>.vectors-..."), the impact indexes
// ("<name>.impact-..."), a damaged database set aside ("<name>.damaged...")
// and the copy of its roots ("<name>.roots", IndexRepair), and the fresh
// database a repair builds before it takes the damaged one's place
// ("<name>.fresh-XXXXXX", with its own companions while it is built).
//
// Why the database file is made first: SQLite's unix VFS creates a new
// "-wal", "-shm" or "-journal" with the mode of the database file itself, so
// a database file of mode 0600 makes its companions 0600 too, whatever the
// umask, without a VFS of our own.
//
// Why nothing here opens the database or its companions: under POSIX, closing
// any descriptor of a file drops every lock the process holds on it through
// other descriptors, and SQLite's locks are such locks. A process that holds
// a connection and opened the file once more would lose its locks, and
// another process would then take the database as unused: checkpoint it,
// delete the "-wal" and "-shm" that the first still writes, and its commits
// would be lost. So the database is created by linking a fresh file to its
// name, and existing files are tightened by path (stat and chmod only).
//
// Thread safety: safe from any thread; several processes may prepare the same
// database at once.
#pragma once

#include <string>
#include <string_view>

namespace quarn::IndexFiles {

// What follows a database's name in the names of its own files: SQLite's
// companions (in the order a set of them is renamed: the database itself
// last, so that a connection made meanwhile finds the whole set at a name or
// none of it), the copy of its roots, a damaged set kept aside, a fresh
// database being built.
inline constexpr std::string_view kCompanions[] = {"-wal", "-shm", "-journal"};
inline constexpr std::string_view kRootsCopy = ".roots";
inline constexpr std::string_view kDamaged = ".damaged";
inline constexpr std::string_view kFresh = ".fresh-";

// Readies the database at `path` for opening: creates its folder and the
// missing parents (mode 0700), tightens the folder when it is Quarn's own
// data folder (a folder chosen through QUARN_DB keeps its mode), creates the
// database file empty with mode 0600 when it is absent (opening no
// descriptor of it), tightens the database's own files that exist, and
// removes the temporaries of its side files ("<side file>.XXXXXX",
// PrivateFiles::replace, the roots copy's included) and the fresh databases
// of repairs, with their companions, that are over an hour old: left by a
// writer that was killed. Failures are ignored: the opening then reports them
// in SQLite's words. Returns `path`.
const std::string& prepare(const std::string& path);

// Creates an empty file of mode 0600 under a name of its own beside the
// database at `path` ("<path>.fresh-XXXXXX"), for a fresh database to be
// built in, and returns its name.
// Throws: std::filesystem::filesystem_error (with the errno) when it cannot.
[[nodiscard]] std::string makeFresh(const std::string& path);

// True iff `path` is one of the files a repair keeps beside the database at
// `database` (both full paths, or both bare names): the roots copy or one
// being written, a damaged set, a fresh database being built.
[[nodiscard]] bool isKeptBeside(std::string_view database, std::string_view path);

// True iff the file at `path`, one kept beside a database (a vector snapshot,
// an impact index), was written less than 30 s ago: 0 <= age < 30 s. While
// the index keeps changing (a watcher's batches, the reopens after them)
// such a file is written again at most once in that time: writing the whole
// file after every change of a busy index costs more than it saves. A file
// that cannot be found is not young, nor is one dated ahead of the clock (a
// clock set back, a restored backup), which would otherwise stay young until
// the clock caught up.
bool isTooYoungToRewrite(const std::string& path);

}  // namespace quarn::IndexFiles
