/*
 * Builds iWork byte strings from the inside out: the message builders make payload bytes,
 * archive() puts a length-prefixed header in front of them, and file() cuts the finished stream
 * into Snappy chunks. No function keeps state or compares a caller's header or lengths with the
 * bytes they describe, so deliberately inconsistent input can be made as well.
 */
#include "support/IWAWriter.hpp"

#include <algorithm>

#include "support/ProtoWriter.hpp"
#include "support/SnappyWriter.hpp"

namespace quarn::test::IWAWriter {

std::string messageInfo(std::uint64_t type, std::uint64_t length) {
    return ProtoWriter().varint(1, type).varint(3, length).str();
}

std::string archive(std::string_view header, std::string_view payloads) {
    return encodeVarint(header.size()) + std::string(header) + std::string(payloads);
}

std::string archive(const std::vector<Payload>& payloads) {
    ProtoWriter header;
    header.varint(1, 1);  // the archive's identifier, which readers skip
    std::string body;
    for (const Payload& payload : payloads) {
        // Infos go in the same order as the bodies, because position and length are all that tie
        // an info to its payload.
        header.bytes(2, messageInfo(payload.type, payload.bytes.size()));
        body += payload.bytes;
    }
    return archive(header.str(), body);
}

std::string textMessage(std::initializer_list<std::string_view> strings) {
    ProtoWriter message;
    message.varint(1, 7);
    for (std::string_view s : strings) message.bytes(3, s);
    return message.str();
}

std::string textListMessage(const std::vector<std::vector<std::string>>& lists) {
    ProtoWriter message;
    for (const auto& list : lists) {
        ProtoWriter entry;
        entry.varint(1, 1);
        for (const std::string& s : list) entry.bytes(3, s);
        message.message(3, entry);
    }
    return message.str();
}

std::string chunk(std::string_view block, unsigned char type) {
    std::string out;
    out += static_cast<char>(type);
    // Lowest byte first, so 60000 (0xEA60) is written as 60 EA 00. The block must be shorter than
    // 2^24 bytes to fit.
    for (int i = 0; i < 3; ++i) out += static_cast<char>(block.size() >> (8 * i));
    out += block;
    return out;
}

std::string file(std::string_view stream, std::size_t bytesPerBlock) {
    std::string out;
    // Cuts by size alone, so an archive may straddle chunks: 130000 bytes at 60000 give pieces of
    // 60000, 60000 and 10000. An empty stream gives an empty file, and bytesPerBlock must be above
    // zero for the loop to advance.
    for (std::size_t p = 0; p < stream.size(); p += bytesPerBlock) {
        std::string_view piece = stream.substr(p, std::min(bytesPerBlock, stream.size() - p));
        out += chunk(SnappyWriter().literal(piece).block());
    }
    return out;
}

}  // namespace quarn::test::IWAWriter
