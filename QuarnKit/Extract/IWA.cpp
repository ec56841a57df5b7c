/*
 * Undoes the two layers of an archive file. inflate() joins the decompressed chunks into one
 * stream, and archives() walks such a stream, using messageInfos() to learn the type and length of
 * the payloads behind a header. Payloads are reported as offsets into the caller's stream, so
 * nothing is copied.
 */
#include "QuarnKit/Extract/IWA.hpp"

#include <limits>
#include <vector>

#include "QuarnKit/Extract/Proto.hpp"
#include "QuarnKit/Extract/Snappy.hpp"

namespace quarn::IWA {
namespace {

constexpr std::size_t kChunkHeader = 4;

struct MessageInfo {
    std::uint64_t type = 0;
    std::uint64_t length = 0;
};

// The message-infos of the header stream[start, end), in order; those without
// a usable length are left out.
std::vector<MessageInfo> messageInfos(std::string_view stream, std::size_t start, std::size_t end) {
    std::vector<MessageInfo> infos;
    Proto::walk(stream, start, end, {}, [&](std::uint64_t field, std::size_t from, std::size_t to) {
        if (field != 2) return;
        MessageInfo info;
        bool hasLength = false;
        Proto::walk(
            stream, from, to,
            [&](std::uint64_t infoField, std::uint64_t value) {
                if (infoField == 1) info.type = value;
                if (infoField == 3) {
                    info.length = value;
                    hasLength = true;
                }
            },
            {});
        // archives() relies on these lengths to find the next payload; a length of 0 is kept and
        // gives an empty payload.
        if (hasLength && info.length <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            infos.push_back(info);
        }
    });
    return infos;
}

}  // namespace

std::optional<std::string> inflate(std::string_view bytes, std::size_t limit) {
    std::string output;
    std::size_t p = 0;
    // p stays within bytes because the length is checked below before p moves, so this subtraction
    // cannot wrap.
    while (bytes.size() - p >= kChunkHeader && bytes[p] == 0) {
        auto byteAt = [&](std::size_t i) { return std::size_t(static_cast<unsigned char>(bytes[p + i])); };
        // The low byte comes first: header bytes 00 05 01 00 give 5 + 256 = 261.
        const std::size_t length = byteAt(1) | byteAt(2) << 8 | byteAt(3) << 16;
        const std::size_t start = p + kChunkHeader;
        if (length == 0 || length > bytes.size() - start) break;
        if (!Snappy::decode(bytes, start, start + length, output, limit)) break;
        p = start + length;
    }
    if (output.empty()) return std::nullopt;
    return output;
}

void archives(std::string_view stream, const PayloadBody& body) {
    std::size_t p = 0;
    while (p < stream.size()) {
        // varint() moves p past the length it reads, so p then marks the header's first byte.
        auto headerLength = Proto::varint(stream, p, stream.size());
        if (!headerLength || *headerLength == 0 || *headerLength > stream.size() - p) return;
        const std::size_t headerEnd = p + static_cast<std::size_t>(*headerLength);
        std::size_t start = headerEnd;
        for (const MessageInfo& info : messageInfos(stream, p, headerEnd)) {
            // Comparing with the bytes left, instead of adding first, keeps a huge length from
            // overflowing.
            if (info.length > stream.size() - start) return;
            const std::size_t end = start + static_cast<std::size_t>(info.length);
            body(info.type, start, end);
            start = end;
        }
        // With a header at 1 to 13 and payloads of 5 and 7 bytes, the ranges are 13 to 18 and 18
        // to 25, and the next archive starts at 25. A header without usable infos still moves p
        // on, so the loop ends.
        p = start;
    }
}

}  // namespace quarn::IWA
