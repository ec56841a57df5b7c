#include "QuarnKit/Extract/Snappy.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quarn::Snappy {
namespace {

using Byte = unsigned char;

// Bytes that the fast paths below may write past the end of an element; the
// output keeps this much spare room so that short elements copy in fixed-size
// moves.
constexpr std::size_t kSlop = 16;

// The most a block of `inputBytes` element bytes can produce: its densest
// element is a 3-byte copy of 64 bytes.
std::size_t maxOutput(std::size_t inputBytes) { return (inputBytes / 3 + 1) * 64; }

// Reads the block's uncompressed length: at most 5 bytes. Returns false iff a
// 5th byte still has its continuation bit set; a varint cut off by the block
// end yields the bits read so far and leaves `p` at the end.
bool readLength(const Byte*& p, const Byte* end, std::uint64_t& length) {
    length = 0;
    for (int shift = 0; p < end; shift += 7) {
        Byte b = *p++;
        if (shift == 28 && (b & 0x80)) return false;
        length |= std::uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
    }
    return true;
}

std::size_t littleEndian(const Byte* p, std::size_t width) {
    std::size_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= std::size_t(p[i]) << (8 * i);
    return value;
}

// The output of one block. The string is sized ahead of the write position
// (`op_`) and cut back to it when the block ends, so that elements are plain
// pointer writes; it grows only when a block produces more than it declared.
class BlockWriter {
public:
    BlockWriter(std::string& out, std::size_t expected)
        : out_(out), begin_(out.size()) {
        out_.resize(begin_ + expected + kSlop);
        op_ = out_.data() + begin_;
        end_ = out_.data() + out_.size();
    }
    ~BlockWriter() { out_.resize(size()); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    std::size_t size() const { return std::size_t(op_ - out_.data()); }
    std::size_t produced() const { return size() - begin_; }

    // Requires: `available` >= n bytes readable at `src`.
    void literal(const Byte* src, std::size_t n, std::size_t available) {
        if (n <= 16 && available >= 16 && room() >= 16) {
            std::memcpy(op_, src, 16);
        } else {
            ensureRoom(n);
            std::memcpy(op_, src, n);
        }
        op_ += n;
    }

    // Requires: 0 < offset <= produced().
    void copy(std::size_t offset, std::size_t n) {
        if (n <= 16 && offset >= 8 && room() >= 16) {
            // Two 8-byte moves: each one's source ends before its destination
            // starts, so an overlapping pattern still repeats correctly.
            std::memcpy(op_, op_ - offset, 8);
            std::memcpy(op_ + 8, op_ - offset + 8, 8);
            op_ += n;
            return;
        }
        ensureRoom(n);
        char* src = op_ - offset;
        // The bytes from src to op_ repeat with period `offset`; each move
        // copies at most the distance between them, which doubles each time.
        while (n > 0) {
            std::size_t step = std::min(n, std::size_t(op_ - src));
            std::memcpy(op_, src, step);
            op_ += step;
            n -= step;
        }
    }

private:
    std::size_t room() const { return std::size_t(end_ - op_); }

    void ensureRoom(std::size_t n) {
        if (room() >= n + kSlop) return;
        std::size_t at = size();
        out_.resize(std::max(at + n + kSlop, out_.size() * 2));
        op_ = out_.data() + at;
        end_ = out_.data() + out_.size();
    }

    std::string& out_;
    const std::size_t begin_;
    char* op_;
    char* end_;
};

}  // namespace

bool decode(std::string_view source, std::size_t from, std::size_t to, std::string& output,
            std::size_t limit) {
    const Byte* p = reinterpret_cast<const Byte*>(source.data()) + from;
    const Byte* const end = reinterpret_cast<const Byte*>(source.data()) + to;
    std::uint64_t declared = 0;
    if (!readLength(p, end, declared) || declared > limit) return false;

    // Reserve what the block declares, but never more than its bytes can make:
    // a 10-byte block declaring 48 MiB must not cost 48 MiB.
    BlockWriter out(output, std::min<std::uint64_t>(declared, maxOutput(std::size_t(end - p))));
    while (p < end) {
        const Byte tag = *p++;
        std::size_t length = 0;
        std::size_t offset = 0;
        switch (tag & 3) {
        case 0: {
            length = tag >> 2;
            if (length >= 60) {
                std::size_t width = length - 59;
                if (std::size_t(end - p) < width) return false;
                length = littleEndian(p, width);
                p += width;
            }
            length += 1;
            std::size_t available = std::size_t(end - p);
            if (available < length) return false;
            out.literal(p, length, available);
            p += length;
            continue;
        }
        case 1:
            if (p == end) return false;
            length = ((tag >> 2) & 7) + 4;
            offset = (std::size_t(tag >> 5) << 8) | *p++;
            break;
        case 2:
            if (end - p < 2) return false;
            length = (tag >> 2) + 1;
            offset = littleEndian(p, 2);
            p += 2;
            break;
        default:
            if (end - p < 4) return false;
            length = (tag >> 2) + 1;
            offset = littleEndian(p, 4);
            p += 4;
            break;
        }
        if (offset == 0 || offset > out.produced()) return false;
        if (length > limit || out.size() > limit - length) return false;
        out.copy(offset, length);
    }
    return out.produced() == declared;
}

}  // namespace quarn::Snappy
