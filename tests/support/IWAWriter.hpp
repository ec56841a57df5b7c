// IWAWriter: builds iWork archive streams and archive files for tests.
//
// An archive is a varint header length, a header whose field 2 entries are
// message-infos (field 1 type, field 3 payload length), then the payloads; an
// archive file is the stream cut into chunks (type 0, 24-bit length, one
// Snappy block each).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::test::IWAWriter {

struct Payload {
    std::uint64_t type = 0;
    std::string bytes;
};

// One archive of `payloads` with a well-formed header.
std::string archive(const std::vector<Payload>& payloads);

// One archive whose header is `header` as given, followed by `payloads`.
std::string archive(std::string_view header, std::string_view payloads);

// A message-info message of `type` and `length`.
std::string messageInfo(std::uint64_t type, std::uint64_t length);

// A type-2001 message with each string as a field 3.
std::string textMessage(std::initializer_list<std::string_view> strings);

// A type-6005 message with each list as a field 3 entry holding its strings.
std::string textListMessage(const std::vector<std::vector<std::string>>& lists);

// One chunk: type byte, 24-bit little-endian length of `block`, the block.
std::string chunk(std::string_view block, unsigned char type = 0);

// An archive file of `stream`: one literal-only Snappy block per
// `bytesPerBlock` bytes, each in its own chunk.
std::string file(std::string_view stream, std::size_t bytesPerBlock = 60000);

}  // namespace quarn::test::IWAWriter
