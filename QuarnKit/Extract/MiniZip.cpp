#include "QuarnKit/Extract/MiniZip.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include <zlib.h>

#include "QuarnKit/Support/FileReader.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kDirectorySignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kDirectoryRecordSize = 46;
constexpr std::uint64_t kLocalHeaderSize = 30;
// The end record behind the largest possible archive comment (65,535 bytes).
constexpr std::uint64_t kEndSearchWindow = 66'000;
// The whole archive is held in memory; this only keeps the reader's own
// arithmetic (limit + 1) from overflowing.
constexpr std::size_t kArchiveLimit = std::numeric_limits<std::size_t>::max() / 2;

std::uint16_t u16(std::string_view data, std::uint64_t offset) {
    if (offset > data.size() || data.size() - offset < 2) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + offset);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t u32(std::string_view data, std::uint64_t offset) {
    if (offset > data.size() || data.size() - offset < 4) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + offset);
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The offset of the end-of-central-directory record: the highest offset in the
// last 66,000 bytes that holds its signature.
std::optional<std::uint64_t> findEOCD(std::string_view data) {
    const std::uint64_t size = data.size();
    if (size < kEndRecordSize) return std::nullopt;
    const std::uint64_t lowest = size > kEndSearchWindow ? size - kEndSearchWindow : 0;
    for (std::uint64_t offset = size - kEndRecordSize;; --offset) {
        if (u32(data, offset) == kEndSignature) return offset;
        if (offset == lowest) return std::nullopt;
    }
}

// Walks the central directory, keeping the records read before the first one
// that is cut off or carries a wrong signature.
std::unordered_map<std::string, MiniZip::Entry> readDirectory(std::string_view data,
                                                              std::uint64_t endRecord) {
    std::unordered_map<std::string, MiniZip::Entry> entries;
    const std::uint64_t size = data.size();
    const unsigned count = u16(data, endRecord + 10);
    std::uint64_t p = u32(data, endRecord + 16);
    for (unsigned i = 0; i < count; ++i) {
        if (p + kDirectoryRecordSize > size) break;
        if (u32(data, p) != kDirectorySignature) break;
        MiniZip::Entry entry;
        entry.method = u16(data, p + 10);
        entry.compressedSize = u32(data, p + 20);
        entry.uncompressedSize = u32(data, p + 24);
        const std::uint64_t nameLength = u16(data, p + 28);
        const std::uint64_t extraLength = u16(data, p + 30);
        const std::uint64_t commentLength = u16(data, p + 32);
        entry.localHeaderOffset = u32(data, p + 42);
        if (p + kDirectoryRecordSize + nameLength > size) break;
        std::string name = Text::decodeLossy(data.substr(p + kDirectoryRecordSize, nameLength));
        entries.insert_or_assign(std::move(name), entry);
        p += kDirectoryRecordSize + nameLength + extraLength + commentLength;
    }
    return entries;
}

// Output is decoded through a buffer of this size.
constexpr std::size_t kScratchSize = std::size_t{1} << 20;

// The first output size of an inflation: what the input can honestly give at
// ordinary ratios, never the archive's bare claim.
std::size_t initialOutputSize(std::uint64_t inputSize, std::uint64_t expected, std::size_t limit) {
    const std::uint64_t hinted = std::min(expected, 16 * inputSize);
    return static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::max(4 * inputSize, hinted) + 1024));
}

class RawInflater {
public:
    RawInflater() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
    ~RawInflater() {
        if (ok_) inflateEnd(&stream_);
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    // Decodes `input` into at most `limit` bytes. A data error yields nothing;
    // input that runs out before the stream's last block, or output that
    // reaches the limit, yields what was decoded so far.
    std::optional<std::string> run(std::string_view input, std::uint64_t expected, std::size_t limit) {
        if (!ok_) return std::nullopt;
        std::string out;
        out.reserve(initialOutputSize(input.size(), expected, limit));
        // Decoding into a small cache-resident buffer and appending costs
        // less than zero-filling the whole output first.
        const std::size_t scratchSize = std::min(kScratchSize, limit);
        const auto scratch = std::make_unique_for_overwrite<char[]>(scratchSize);
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        std::size_t remainingInput = input.size();
        while (out.size() < limit) {
            const auto inChunk = static_cast<uInt>(std::min<std::size_t>(remainingInput, UINT_MAX));
            const auto outChunk = static_cast<uInt>(std::min(scratchSize, limit - out.size()));
            stream_.avail_in = inChunk;
            stream_.next_out = reinterpret_cast<Bytef*>(scratch.get());
            stream_.avail_out = outChunk;
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            remainingInput -= inChunk - stream_.avail_in;
            out.append(scratch.get(), outChunk - stream_.avail_out);
            if (rc == Z_STREAM_END || rc == Z_BUF_ERROR) break;  // done, or no progress possible
            if (rc != Z_OK) return std::nullopt;
            if (remainingInput == 0 && stream_.avail_out != 0) break;  // the stream was cut short
        }
        if (out.empty()) return std::nullopt;
        return out;
    }

private:
    z_stream stream_{};
    bool ok_ = false;
};

std::optional<std::string> inflateEntry(std::string_view input, std::uint64_t expected) {
    if (input.empty()) return std::string();
    const std::uint64_t capacity = std::max<std::uint64_t>(expected, 4 * std::uint64_t{input.size()}) + 1024;
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, MiniZip::kEntryCeiling));
    return RawInflater().run(input, expected, limit);
}

}  // namespace

std::optional<MiniZip> MiniZip::open(const std::filesystem::path& path) {
    std::optional<std::string> bytes = FileReader::read(path, kArchiveLimit);
    if (!bytes) return std::nullopt;
    return fromBytes(std::move(*bytes));
}

std::optional<MiniZip> MiniZip::fromBytes(std::string bytes) {
    if (bytes.size() <= kEndRecordSize) return std::nullopt;
    std::optional<std::uint64_t> endRecord = findEOCD(bytes);
    if (!endRecord) return std::nullopt;
    auto entries = readDirectory(bytes, *endRecord);
    if (entries.empty()) return std::nullopt;
    return MiniZip(std::move(bytes), std::move(entries));
}

std::optional<std::string> MiniZip::read(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    const Entry& entry = it->second;
    const std::string_view data = data_;
    const std::uint64_t header = entry.localHeaderOffset;
    if (header + kLocalHeaderSize > data.size() || u32(data, header) != kLocalSignature) {
        return std::nullopt;
    }
    const std::uint64_t start = header + kLocalHeaderSize + u16(data, header + 26) + u16(data, header + 28);
    const std::uint64_t end = start + entry.compressedSize;
    if (end > data.size()) return std::nullopt;
    const std::string_view payload = data.substr(start, entry.compressedSize);
    switch (entry.method) {
        case 0: return std::string(payload);
        case 8: return inflateEntry(payload, entry.uncompressedSize);
        default: return std::nullopt;
    }
}

std::vector<std::string> MiniZip::names(const std::function<bool(std::string_view)>& predicate) const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : entries_) {
        if (predicate(name)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace quarn
