// ImpactIndexKeeper: a retriever's impact index (ImpactIndex) of one
// full-text table. The index is read from its file beside the database, or,
// when the file holds another generation of the table, brought up to date
// from the index at hand (the one held, else the file's) or, when the change
// cannot be told or the table has grown past four times the rows of the
// index at hand, built again. An index built again is kept in the file; one
// brought up to date only once the file's lags far behind, or once the file
// was written at least 30 s ago (a later keeper brings a stale file up to
// date too, while the log reaches back to it, and writing the whole file
// after every change of a busy table costs more than it saves). An index
// read from the file, or written to it, is read from the file mapped in
// place: the process keeps no copy of it. One brought up to date while the
// file was younger is held on the heap, until the first update once the file
// is 30 s old keeps that update's index in the file and maps it again. An
// index that a query finds damaged is dropped, and built again whole without
// reading the file. The file is mapped on the caller's thread, which reads
// only the part before its postings, so that when it is current the first
// query already uses it; bringing up to date and building run on a thread of
// the keeper's own with a connection of its own, so that opening and queries
// never wait for them. Until an index of the table as it is now is at hand,
// current() has none and the caller asks FTS5.
//
// Invariants:
//   1. current() hands out an index only when its generation equals the
//      table's as the caller's connection sees it at that moment.
//   2. At most one build runs; a generation whose build failed is not built
//      again, unless its index was found damaged. A database without a file
//      of its own keeps no index.
//   3. A build holds its read transaction across other connections' commits
//      for at most about 100 ms: once the table has moved on from the
//      generation it was asked for, the build stops, keeps nothing (neither
//      held nor in the file) and ends its transaction, so that the writer's
//      checkpoints can start the write-ahead log again. After such a build
//      the next one starts only once two queries in a row saw the same
//      generation: while the table is being written, none starts.
//
// Thread safety: current() and waitForBuild() from one thread at a time (the
// owning Retriever's rule); the build thread hands its index over under a
// lock. The destructor stops and joins the build.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "QuarnKit/Search/ImpactIndex.hpp"

namespace quarn {

class ImpactIndexKeeper {
public:
    ImpactIndexKeeper(std::string databasePath, std::string table);

    // The index iff it is current for `db` (invariant 1), the file's read
    // here when none is held; otherwise none, and a build of the table
    // starts unless one runs or this generation's failed. Throws: SQLiteError
    // when the table's generation cannot be read.
    std::shared_ptr<const ImpactIndex> current(const SQLiteDB& db);

    // Returns once no build runs.
    void waitForBuild();

    // The held index's mapped pages leave this process's resident memory
    // (ImpactIndex::releaseMappedPages). Any thread.
    void releaseMappedPages();

    // Shares the index `previous` holds, a keeper of the same table of the
    // same database, so that a retriever taking over from another need not
    // read the file again; current() still hands it out only while it is
    // current (invariant 1). Requires: this keeper holds no index yet.
    void takeOver(ImpactIndexKeeper& previous);

private:
    void build(std::stop_token stop, const ImpactIndex* previous, std::int64_t filed, const std::string& generation);
    void hand(std::shared_ptr<const ImpactIndex> index, std::int64_t filed);
    // Whether the table has grown too far past `index` to bring it up to date.
    bool outgrown(const SQLiteDB& db, const ImpactIndex& index) const;

    std::string databasePath_;
    std::string table_;
    std::string filePath_;
    std::string attempted_;  // the generation the last build started at
    std::string lastSeen_;   // the generation the last query saw
    // The table moved on during the last build, which was dropped (invariant 3).
    std::atomic<bool> outrun_ = false;
    bool fileIsDamaged_ = false;  // a query found damage in the file's index since the last build started
    std::mutex lock_;
    std::shared_ptr<const ImpactIndex> index_;
    std::int64_t filed_ = -1;  // the log generation of the file's index as last read or written; -1: unknown
    std::atomic<bool> building_ = false;  // a build started and has not ended
    std::jthread builder_;  // last: stopped and joined first
};

}  // namespace quarn
