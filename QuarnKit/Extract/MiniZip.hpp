// MiniZip: a small read-only reader of single-disk ZIP archives whose entries
// are stored (method 0) or deflated (method 8). It serves the zipped document
// formats (Office Open XML, flat iWork files, .lottie animations).
//
// Invariants:
//   1. Nothing throws or reports: an archive that cannot be read is no archive,
//      an entry that cannot be read is no data.
//   2. Entry sizes and offsets come from the central directory; the local
//      header is read only for its signature and the lengths of its name and
//      extra field (so entries followed by a data descriptor read correctly).
//   3. An archive opened from a file is never held whole: opening reads the
//      end record, the central directory and each entry's local header with
//      pread(2), and each read() reads only its entry's data. The file stays
//      open for as long as the archive (or a copy of it) exists; if it
//      changes meanwhile, reads fail or yield other bytes, never more than
//      invariant 5 allows.
//   4. Every offset is computed in 64 bits and checked against the archive's
//      size before it is read; little-endian fields past the end read as 0.
//   5. An inflated entry never holds more than
//      min(max(uncompressedSize, 4 x compressed size) + 1,024, kEntryCeiling)
//      bytes, and its buffer grows as bytes are decoded rather than being
//      allocated at the size the archive claims. Output beyond the limit is cut
//      and the rest yielded as if complete. A stored entry is cut at
//      kEntryCeiling as well; compressed input is read in pieces, so no read
//      holds much more than its output.
//   6. All reads of one archive (and its copies) together yield at most the
//      budget given when it was opened (kContainerBudget by default): an entry
//      read when the budget runs out is cut there, and every later read of a
//      non-empty entry yields nothing. Bytes inflated by a read that then
//      failed (a damaged block) count against the budget as well.
//   7. Overlapping entries are refused: an archive in which one entry's local
//      header and data overlap another's, or reach into the central
//      directory, does not open. (Such archives exist only to make a small
//      file inflate many times over.) Entries whose local header or data lie
//      outside the file are unreadable and take no part in the test.
//   8. Not supported and not detected: encryption, multi-disk archives, ZIP64.
//      No CRC-32 is checked.
//
// Thread safety: the entries are immutable and the budget is shared through an
// atomic counter; any number of threads may read entries from one archive at
// once (each read returns a fresh buffer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn {

class MiniZip {
public:
    // One central-directory record.
    struct Entry {
        std::uint16_t method = 0;             // 0 stored, 8 deflated; others unreadable
        std::uint64_t compressedSize = 0;     // data bytes after the local header
        std::uint64_t uncompressedSize = 0;   // expected output size when inflating
        std::uint64_t localHeaderOffset = 0;  // from the start of the file
        std::uint64_t dataOffset = 0;  // after the local header; 0 when that is unreadable
    };

    // The most bytes one inflated entry may hold (256 MiB).
    static constexpr std::size_t kEntryCeiling = std::size_t{256} << 20;
    // The most bytes all reads of one archive may yield together (256 MiB).
    static constexpr std::uint64_t kContainerBudget = std::uint64_t{256} << 20;

    // The archive in the regular file at `path` (a FIFO, device or folder is
    // refused without blocking), whose reads together yield at most `budget`
    // bytes. Returns nothing when the file cannot be read, holds no usable
    // central directory or has overlapping entries (invariant 7).
    [[nodiscard]] static std::optional<MiniZip> open(const std::filesystem::path& path,
                                                     std::uint64_t budget = kContainerBudget);

    // The archive held in `bytes`, as open() would read it from a file.
    [[nodiscard]] static std::optional<MiniZip> fromBytes(std::string bytes,
                                                          std::uint64_t budget = kContainerBudget);

    // The uncompressed bytes of the entry named exactly `name` (case-sensitive),
    // at most `limit` of them (the rest is cut as at the ceiling). Returns
    // nothing when the name is absent, its local header or data lie past the
    // end of the archive, its method is neither 0 nor 8, its DEFLATE data is
    // damaged, or the entry is not empty and the archive's budget is spent.
    // A DEFLATE stream cut short yields the bytes decoded before the input ran
    // out (nothing when there are none).
    [[nodiscard]] std::optional<std::string> read(const std::string& name,
                                                  std::size_t limit = kEntryCeiling) const;

    // Every entry by name. Names are the raw name bytes with each ill-formed
    // UTF-8 sequence replaced by U+FFFD; a name met twice keeps the later record.
    const std::unordered_map<std::string, Entry>& entries() const { return entries_; }

    // The names for which `predicate` holds, in ascending byte order.
    [[nodiscard]] std::vector<std::string> names(
        const std::function<bool(std::string_view)>& predicate) const;

private:
    class Source;
    class BytesSource;
    class FileSource;

    class Budget;

    MiniZip(std::shared_ptr<const Source> source, std::unordered_map<std::string, Entry> entries,
            std::uint64_t budget);

    [[nodiscard]] static std::optional<MiniZip> fromSource(std::shared_ptr<const Source> source,
                                                           std::uint64_t budget);
    // An entry's bytes, and how many bytes reading it produced (also when it failed).
    struct Decoded {
        std::optional<std::string> bytes;
        std::uint64_t spent = 0;
    };
    [[nodiscard]] Decoded readWithin(const Entry& entry, std::size_t limit) const;

    // Constant after construction; shared by copies.
    std::shared_ptr<const Source> source_;
    std::unordered_map<std::string, Entry> entries_;
    // Shared by copies; safe for concurrent use.
    std::shared_ptr<Budget> budget_;
};

}  // namespace quarn
