#include "QuarnKit/Extract/MiniZip.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "Platform/Linux/FileDescriptor.hpp"
#include "Platform/Files/FileReader.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {

// Where an archive's bytes come from. Immutable; readAt may be called from any
// number of threads at once.
class MiniZip::Source {
public:
    virtual ~Source() = default;

    std::uint64_t size() const { return size_; }

    // Copies the `length` bytes at `offset` to `out`. False when they do not
    // all lie within size() or cannot all be read.
    virtual bool readAt(std::uint64_t offset, std::size_t length, char* out) const = 0;

    // The `length` bytes at `offset`, or nothing (as readAt).
    std::optional<std::string> range(std::uint64_t offset, std::uint64_t length) const {
        if (offset > size_ || size_ - offset < length) return std::nullopt;
        std::string out(static_cast<std::size_t>(length), '\0');
        if (!readAt(offset, out.size(), out.data())) return std::nullopt;
        return out;
    }

protected:
    explicit Source(std::uint64_t size) : size_(size) {}
    bool within(std::uint64_t offset, std::size_t length) const {
        return offset <= size_ && size_ - offset >= length;
    }

private:
    std::uint64_t size_;
};

class MiniZip::BytesSource final : public MiniZip::Source {
public:
    explicit BytesSource(std::string bytes) : Source(bytes.size()), bytes_(std::move(bytes)) {}

    bool readAt(std::uint64_t offset, std::size_t length, char* out) const override {
        if (!within(offset, length)) return false;
        std::memcpy(out, bytes_.data() + offset, length);
        return true;
    }

private:
    const std::string bytes_;
};

class MiniZip::FileSource final : public MiniZip::Source {
public:
    FileSource(FileDescriptor fd, std::uint64_t size) : Source(size), fd_(std::move(fd)) {}

    bool readAt(std::uint64_t offset, std::size_t length, char* out) const override {
        if (!within(offset, length)) return false;
        while (length > 0) {
            const ssize_t got = ::pread(fd_.get(), out, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;  // an error, or the file shrank
            out += got;
            offset += static_cast<std::uint64_t>(got);
            length -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    const FileDescriptor fd_;
};

// The bytes an archive's reads may still yield. Relaxed atomics suffice: the
// counter guards no other memory.
class MiniZip::Budget {
public:
    explicit Budget(std::uint64_t bytes) : left_(bytes) {}

    // Reserves up to `wanted` bytes; returns how many were granted.
    std::uint64_t take(std::uint64_t wanted) {
        std::uint64_t left = left_.load(std::memory_order_relaxed);
        std::uint64_t granted = 0;
        do {
            granted = std::min(wanted, left);
        } while (!left_.compare_exchange_weak(left, left - granted, std::memory_order_relaxed));
        return granted;
    }

    // Returns reserved bytes that a read did not use.
    void giveBack(std::uint64_t bytes) { left_.fetch_add(bytes, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> left_;
};

namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kDirectorySignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kDirectoryRecordSize = 46;
constexpr std::uint64_t kLocalHeaderSize = 30;
// The end record behind the largest possible archive comment (65,535 bytes).
constexpr std::uint64_t kEndSearchWindow = 66'000;
// Compressed input is read, and output decoded, through buffers of this size.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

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

// The offset within `tail` of the end-of-central-directory record: the highest
// offset that holds its signature. `tail` is the last 66,000 bytes of the file
// (all of it when shorter).
std::optional<std::uint64_t> findEOCD(std::string_view tail) {
    if (tail.size() < kEndRecordSize) return std::nullopt;
    for (std::uint64_t offset = tail.size() - kEndRecordSize;; --offset) {
        if (u32(tail, offset) == kEndSignature) return offset;
        if (offset == 0) return std::nullopt;
    }
}

// Walks the central directory held in `directory` (the file's bytes from the
// directory's offset to its end), keeping the records read before the first
// one that is cut off or carries a wrong signature.
std::unordered_map<std::string, MiniZip::Entry> readDirectory(std::string_view directory, unsigned count) {
    std::unordered_map<std::string, MiniZip::Entry> entries;
    const std::uint64_t size = directory.size();
    std::uint64_t p = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (p + kDirectoryRecordSize > size) break;
        if (u32(directory, p) != kDirectorySignature) break;
        MiniZip::Entry entry;
        entry.method = u16(directory, p + 10);
        entry.compressedSize = u32(directory, p + 20);
        entry.uncompressedSize = u32(directory, p + 24);
        const std::uint64_t nameLength = u16(directory, p + 28);
        const std::uint64_t extraLength = u16(directory, p + 30);
        const std::uint64_t commentLength = u16(directory, p + 32);
        entry.localHeaderOffset = u32(directory, p + 42);
        if (p + kDirectoryRecordSize + nameLength > size) break;
        std::string name = Text::decodeLossy(directory.substr(p + kDirectoryRecordSize, nameLength));
        entries.insert_or_assign(std::move(name), entry);
        p += kDirectoryRecordSize + nameLength + extraLength + commentLength;
    }
    return entries;
}

// Sets each entry's dataOffset from its local header; entries whose header is
// unreadable or carries a wrong signature keep 0.
template <typename Source>
void locateData(const Source& source, std::unordered_map<std::string, MiniZip::Entry>& entries) {
    for (auto& [name, entry] : entries) {
        const std::optional<std::string> header = source.range(entry.localHeaderOffset, kLocalHeaderSize);
        if (!header || u32(*header, 0) != kLocalSignature) continue;
        entry.dataOffset = entry.localHeaderOffset + kLocalHeaderSize + u16(*header, 26) + u16(*header, 28);
    }
}

// True iff two readable entries share bytes, or one reaches past
// `directoryOffset`. An entry spans its local header and its data.
bool overlaps(const std::unordered_map<std::string, MiniZip::Entry>& entries, std::uint64_t directoryOffset,
              std::uint64_t fileSize) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (const auto& [name, entry] : entries) {
        if (entry.dataOffset == 0 || entry.dataOffset > fileSize) continue;
        if (fileSize - entry.dataOffset < entry.compressedSize) continue;
        spans.emplace_back(entry.localHeaderOffset, entry.dataOffset + entry.compressedSize);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (spans[i].second > directoryOffset) return true;
        if (i > 0 && spans[i].first < spans[i - 1].second) return true;
    }
    return false;
}

// The output reserved up front: what the input can honestly give at ordinary
// ratios, never the archive's bare claim.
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

    // Decodes `length` bytes of raw DEFLATE read from `read(offset, length,
    // out)` into at most `limit` bytes. A data or read error yields nothing;
    // input that runs out before the stream's last block, or output that
    // reaches the limit, yields what was decoded so far (nothing when empty).
    template <typename Read>
    std::optional<std::string> run(Read read, std::uint64_t length, std::uint64_t expected, std::size_t limit) {
        if (!ok_) return std::nullopt;
        std::string out;
        out.reserve(initialOutputSize(length, expected, limit));
        // Decoding into a small cache-resident buffer and appending costs
        // less than zero-filling the whole output first.
        const std::size_t scratchSize = std::min(kChunkSize, limit);
        const auto scratch = std::make_unique_for_overwrite<char[]>(scratchSize);
        const auto input = std::make_unique_for_overwrite<char[]>(
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, length)));
        std::uint64_t consumed = 0;
        while (out.size() < limit) {
            if (stream_.avail_in == 0 && consumed < length) {
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, length - consumed));
                if (!read(consumed, take, input.get())) return std::nullopt;
                consumed += take;
                stream_.next_in = reinterpret_cast<Bytef*>(input.get());
                stream_.avail_in = static_cast<uInt>(take);
            }
            const auto room = static_cast<uInt>(std::min(scratchSize, limit - out.size()));
            stream_.next_out = reinterpret_cast<Bytef*>(scratch.get());
            stream_.avail_out = room;
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            out.append(scratch.get(), room - stream_.avail_out);
            if (rc == Z_STREAM_END || rc == Z_BUF_ERROR) break;  // done, or no progress possible
            if (rc != Z_OK) return std::nullopt;
            const bool inputLeft = stream_.avail_in > 0 || consumed < length;
            if (!inputLeft && stream_.avail_out != 0) break;  // the stream was cut short
        }
        if (out.empty()) return std::nullopt;
        return out;
    }

private:
    z_stream stream_{};
    bool ok_ = false;
};

}  // namespace

MiniZip::MiniZip(std::shared_ptr<const Source> source, std::unordered_map<std::string, Entry> entries,
                 std::uint64_t budget)
    : source_(std::move(source)), entries_(std::move(entries)), budget_(std::make_shared<Budget>(budget)) {}

std::optional<MiniZip> MiniZip::open(const std::filesystem::path& path, std::uint64_t budget) {
    FileDescriptor fd = FileReader::openRegular(path);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return std::nullopt;
    return fromSource(std::make_shared<FileSource>(std::move(fd), static_cast<std::uint64_t>(st.st_size)), budget);
}

std::optional<MiniZip> MiniZip::fromBytes(std::string bytes, std::uint64_t budget) {
    return fromSource(std::make_shared<BytesSource>(std::move(bytes)), budget);
}

std::optional<MiniZip> MiniZip::fromSource(std::shared_ptr<const Source> source, std::uint64_t budget) {
    const std::uint64_t size = source->size();
    if (size <= kEndRecordSize) return std::nullopt;
    const std::uint64_t tailStart = size > kEndSearchWindow ? size - kEndSearchWindow : 0;
    const std::optional<std::string> tail = source->range(tailStart, size - tailStart);
    if (!tail) return std::nullopt;
    const std::optional<std::uint64_t> endRecord = findEOCD(*tail);
    if (!endRecord) return std::nullopt;
    const unsigned count = u16(*tail, *endRecord + 10);
    const std::uint64_t directoryOffset = u32(*tail, *endRecord + 16);
    if (count == 0 || directoryOffset >= size) return std::nullopt;
    // The directory with everything after it; for an honest archive that is
    // the directory, the end record and the comment.
    const std::optional<std::string> directory = source->range(directoryOffset, size - directoryOffset);
    if (!directory) return std::nullopt;
    auto entries = readDirectory(*directory, count);
    if (entries.empty()) return std::nullopt;
    locateData(*source, entries);
    if (overlaps(entries, directoryOffset, size)) return std::nullopt;
    return MiniZip(std::move(source), std::move(entries), budget);
}

std::optional<std::string> MiniZip::read(const std::string& name, std::size_t limit) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    const Entry& entry = it->second;
    const std::uint64_t start = entry.dataOffset;
    if (start == 0 || start > source_->size() || source_->size() - start < entry.compressedSize) return std::nullopt;
    if (entry.method != 0 && entry.method != 8) return std::nullopt;
    if (entry.compressedSize == 0) return std::string();
    std::uint64_t wanted = std::min<std::uint64_t>(limit, kEntryCeiling);
    if (entry.method == 0) {
        wanted = std::min(wanted, entry.compressedSize);
    } else {
        wanted = std::min(wanted, std::max(entry.uncompressedSize, 4 * entry.compressedSize) + 1024);
    }
    const std::uint64_t granted = budget_->take(wanted);
    if (granted == 0) return std::nullopt;
    std::optional<std::string> out = readWithin(entry, static_cast<std::size_t>(granted));
    budget_->giveBack(granted - (out ? out->size() : 0));
    return out;
}

std::optional<std::string> MiniZip::readWithin(const Entry& entry, std::size_t limit) const {
    const std::uint64_t start = entry.dataOffset;
    if (entry.method == 0) return source_->range(start, std::min<std::uint64_t>(entry.compressedSize, limit));
    auto read = [&](std::uint64_t offset, std::size_t length, char* out) {
        return source_->readAt(start + offset, length, out);
    };
    return RawInflater().run(read, entry.compressedSize, entry.uncompressedSize, limit);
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
