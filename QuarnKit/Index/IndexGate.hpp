// IndexGate: the one gate of this process through which the index database
// at a path is opened, and which a replacement of that database (IndexRepair)
// closes while it checks the file, sets it aside and puts the fresh one in
// its place. Every IndexStore opening passes it, so an opener never finds the
// damaged set half renamed, nor writes into the copy about to be set aside:
// it waits, and then opens the fresh database.
//
// Invariants:
//   1. A path's gate is open while no Replacing of that path lives; openings
//      (Opening) pass it together, a Replacing waits until the openings
//      under way have passed and then holds every new one until it goes.
//   2. Paths are compared as absolute, lexically normal paths: "db/m0.sqlite"
//      and "./db/m0.sqlite" meet at one gate. Symbolic links are not
//      resolved (the file system is not asked).
//   3. Only this process is held; another process's opener meets a moved
//      database at its next write transaction instead (SQLiteError::
//      Cause::Moved).
//
// Thread safety: from any thread. A thread that holds a Replacing must not
// open a store at that path (it would wait for itself).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace quarn::IndexGate {

struct Gate;

// Passes the gate of `path` for an opening: waits while the database there is
// being replaced, and keeps a replacement from starting until it goes.
class Opening {
public:
    explicit Opening(const std::string& path);
    ~Opening();
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;

private:
    std::shared_ptr<Gate> gate_;
};

// Closes the gate of `path` for as long as it lives: waits for the openings
// under way, then holds every new one.
class Replacing {
public:
    explicit Replacing(const std::string& path);
    ~Replacing();
    Replacing(const Replacing&) = delete;
    Replacing& operator=(const Replacing&) = delete;

private:
    std::shared_ptr<Gate> gate_;
};

// The callers waiting at the gate of `path` now (openings held back by a
// replacement, replacements waiting for openings or for one another), for a
// caller that must know that one has reached it.
[[nodiscard]] std::size_t waitingAt(const std::string& path);

}  // namespace quarn::IndexGate
