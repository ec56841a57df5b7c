// DamagedIndex: an index database damaged the ways a disk damages one, for
// the tests of its repair.
#pragma once

#include <string>
#include <vector>

namespace quarn::test {

enum class Damage {
    truncatedToHalf,     // the file cut short, as a full or failing disk leaves it
    garbageInTheMiddle,  // 64 KiB of random bytes over its middle, as a bad sector does
    // The same over rows that no search or run reads (the reserved meta
    // table fills the middle), so that only SQLite's own check finds it.
    garbageOutOfSight,
};

// Makes an index at `path` recording `roots`, with a few megabytes of file
// rows, chunks and vectors under "/nowhere" (or of meta rows, out of sight),
// closes it (its log folded into the file) and damages it.
void makeDamagedIndex(const std::string& path, const std::vector<std::string>& roots, Damage damage);

// Damage done to an existing index at `db`, closed or open in other
// connections, the way it is met after opening.
namespace DamagedIndex {

// Flips the first byte (the page type) of every leaf page of the b-tree
// `table` (a table or an index, as dbstat names it), as a bad sector under
// it does, in the file and in the copies the write-ahead log holds; returns
// the pages flipped.
int flipLeafPageTypes(const std::string& db, const std::string& table);
// Writes 64 random bytes inside each leaf of fts_chunks' own encoding
// (rows of fts_chunks_data past its structure records): SQLite's page check
// finds nothing, full-text queries read wrong terms.
void noiseInFullTextLeaves(const std::string& db);
// Overwrites the header (first 4 bytes) of each leaf of fts_chunks' encoding,
// so that full-text queries that read one fail as damaged.
void damageFullTextLeafHeaders(const std::string& db);
// 64 KiB of random bytes over the file's middle, while it may be open.
void garbageInTheMiddle(const std::string& db);

}  // namespace DamagedIndex

}  // namespace quarn::test
