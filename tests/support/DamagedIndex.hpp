// DamagedIndex: an index database damaged the ways a disk damages one, for
// the tests of its repair.
//
// Each kind of Damage can be made on a fresh index full of notes
// (makeDamagedIndex) or done to an index a test built itself (damageIndex);
// the helpers at the end damage one named part of the file.
#pragma once

#include <string>
#include <vector>

namespace quarn::test {

enum class Damage {
    truncatedToHalf,     // the file cut short, as a full or failing disk leaves it
    garbageInTheMiddle,  // 64 KiB of random bytes over its middle, as a bad sector does
    // The same over rows that no search or run reads (the reserved meta
    // table fills the middle, by makeDamagedIndex), so that only SQLite's
    // own check finds it.
    garbageOutOfSight,
    // The first byte (the page type) of every leaf page of `chunks` flipped:
    // opening and counting read none of them, a search that reads a chunk's
    // row fails with SQLITE_CORRUPT.
    chunkLeafPageTypes,
    // 64 bytes of noise inside every leaf of `fts_chunks` (in
    // fts_chunks_data), where SQLite's b-tree check does not look: some
    // full-text queries answer fewer rows without an error, ranked ones fail.
    noiseInFullTextLeaves,
    // The header of every leaf of `fts_chunks` overwritten: its queries fail
    // with SQLITE_CORRUPT, and PRAGMA quick_check still says "ok".
    fullTextLeafHeaders,
};

// A kind of damage with its name, for the rows of a test.
struct NamedDamage {
    const char* name;
    Damage damage;
};

// The damage of a made index (makeDamagedIndex) that its opening does not
// meet and that a search of "harbour" does.
inline constexpr NamedDamage kDamageMetBySearch[] = {
    {"leaf pages of chunks", Damage::chunkLeafPageTypes},
    {"noise inside the full-text leaves", Damage::noiseInFullTextLeaves},
    {"full-text leaf headers", Damage::fullTextLeafHeaders},
};

// Makes an index at `path` recording `roots`, with a few megabytes of file
// rows, chunks and vectors under "/nowhere" (or of meta rows, out of sight),
// closes it (its log folded into the file) and damages it.
void makeDamagedIndex(const std::string& path, const std::vector<std::string>& roots, Damage damage);

// Damages the index at `path`, which no connection holds, as `damage` says.
void damageIndex(const std::string& path, Damage damage);

// Flips the page type of every leaf page of the b-tree `name` (a table or
// an index, as the dbstat table names it) of the index at `path`, which no
// connection holds. Returns how many pages it flipped.
int flipLeafPageTypes(const std::string& path, const std::string& name);

enum class LeafDamage {
    noise,   // 64 bytes of noise in the middle of the leaf
    header,  // the leaf's 4-byte header overwritten
};

// Damages every leaf of the full-text table `table` (as FTS5 stores it, in
// `<table>_data`) of the index at `path`. Returns how many leaves it damaged.
int damageFullTextLeaves(const std::string& path, const std::string& table, LeafDamage damage);

}  // namespace quarn::test
