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

}  // namespace quarn::test
