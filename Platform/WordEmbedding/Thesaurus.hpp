// Thesaurus: a thesaurus in MyThes' v2 layout (the LibreOffice thesauri under
// /usr/share/mythes: an index `.idx` and a data file `.dat`), mapped read-only
// and read in place. A word's meanings are exactly those libmythes 1.2 gives.
//
// The index: line 1 names the encoding, line 2 the entry count N, then up to N
// lines "word|offset" in byte order of the words. The data: at an entry's
// offset a line "word|count", then `count` lines "(pos)|synonym|synonym|...".
//
// Invariants:
//  1. Lines are what MyThes' fgets reads: at most 199 bytes of an index line
//     and 16382 of a data line at once (the rest of a longer line is read as
//     the next line), cut at a NUL byte; then a last "\n" or "\r" is dropped,
//     and a "\r" before the last byte (so "\r\n" goes).
//  2. Line 2 parsed like atoi gives N; N <= 0 or N > 2^28 - 1, an index
//     that cannot be mapped (or of 4 GiB or more), no data file, or no entry
//     at all: open() gives nothing. The entries are the lines with a '|' among those before the
//     first empty line, at most N of them: the word is the text before the
//     first '|', the offset the text after it parsed like atoi and kept as a
//     32-bit unsigned number (C locale, as glibc: (int) strtol(s, 0, 10)).
//  3. A word is found by MyThes' own binary search over the entries in file
//     order, comparing bytes (strcmp), after it is cut at its first NUL byte;
//     the empty word is looked up too (German's index has an empty entry).
//     A word listed twice therefore resolves to the same entry as in
//     libmythes — whichever the search meets, not always the first listed —
//     and an index out of order misses words as libmythes does.
//  4. At the entry's offset, the count follows the first '|' of the first
//     line (atoi). No meanings when the offset is at or past the end of the
//     data, the line has no '|', the count is below 1 or above kMaxMeanings,
//     or the data ends before the count-th meaning line: a damaged entry
//     gives nothing rather than a part of itself (libmythes 1.2.5 makes up
//     meanings from the last line it read there).
//  5. A meaning line: the part of speech is the text before its first '|'
//     (empty, and the whole line is the synonyms, without one). The synonyms
//     are the rest split at '|', with MyThes' quirk kept: a field that would
//     be empty (the rest starts with '|') is the whole rest of the line
//     instead, and the split stays there, so every later field repeats it.
//     A meaning has at least one synonym (possibly empty) and one per '|'
//     after the part of speech, plus one.
//  6. Every string view returned points into the mapped bytes, valid while
//     this Thesaurus (or a move of it) lives; nothing is converted, the bytes
//     are in encoding().
//  7. open() makes one pass over the index (and one search for a NUL byte)
//     and keeps one 32-bit offset per entry, the only memory besides the two
//     mappings; lookup() reads about log2(N) index lines and the entry's own
//     data lines, and allocates only what it returns. Nothing is ever read
//     outside the mapped bytes, whatever the files hold.
//
// The files are mapped (MappedFile): one truncated in place while it is open
// would kill the process; packages replace their files by a rename.
//
// Thread safety: immutable once opened; lookup() and the accessors may be
// called from any thread at once, without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quarn {

class MappedFile;

class Thesaurus {
public:
    // MyThes' MAX_MEANINGS: more meanings than this in one entry is damage.
    static constexpr int kMaxMeanings = 8192;

    struct Meaning {
        std::string_view partOfSpeech;          // "(noun)"; empty without one
        std::vector<std::string_view> synonyms;  // never empty
    };

    // The thesaurus `index` and `data` hold, or nothing when the index cannot
    // be used (invariant 2).
    static std::optional<Thesaurus> open(const std::filesystem::path& index, const std::filesystem::path& data);

    // Line 1 of the index ("UTF-8", "ISO8859-1"); empty when there is none.
    std::string_view encoding() const noexcept { return encoding_; }

    // How many entries the index holds (duplicates included).
    std::size_t size() const noexcept { return entries_.size(); }

    // The meanings of `word` (bytes in encoding()), in file order; empty when
    // the word is not found or its entry is damaged.
    std::vector<Meaning> lookup(std::string_view word) const;

private:
    Thesaurus(std::shared_ptr<const MappedFile> index, std::shared_ptr<const MappedFile> data);
    std::string_view entryLine(std::size_t entry) const;
    std::optional<std::size_t> find(std::string_view word) const;

    std::shared_ptr<const MappedFile> indexFile_;
    std::shared_ptr<const MappedFile> dataFile_;
    std::string_view index_;  // indexFile_'s bytes
    std::string_view data_;   // dataFile_'s bytes
    std::string_view encoding_;
    bool indexHoldsNul_ = false;  // lines of an index without NUL need no search for one
    std::vector<std::uint32_t> entries_;  // where each entry's line starts in index_
};

}  // namespace quarn
