// IWA: the iWork archive-file format. Internal to the iWork reader; nothing
// else should call it.
//
// An archive file (".iwa") is a sequence of chunks: a type byte that must be
// 0, a 24-bit little-endian payload length that must not be 0, then one Snappy
// raw block. The blocks' bytes, concatenated, are the file's archive stream: a
// sequence of archives, each a varint header length H (0 ends the stream), an
// H-byte header message whose field 2 entries are message-infos (field 1 the
// message type, field 3 the payload length), then the payloads back to back.
//
// Thread safety: pure functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::IWA {

// The decompressed chunks of the archive file `bytes`, concatenated. Stops at
// the first chunk that is too short, not of type 0, empty, or passes the end,
// and at the first Snappy block that fails (keeping that block's partial
// output); `limit` bounds each block as Snappy::decode describes. Returns
// nothing iff nothing was produced.
[[nodiscard]] std::optional<std::string> inflate(std::string_view bytes, std::size_t limit);

// Called with (message type, payload start, payload end) for one payload; the
// payload is stream[start, end).
using PayloadBody = std::function<void(std::uint64_t type, std::size_t start, std::size_t end)>;

// Calls `body` once per payload of the archive stream, in stream order.
// A message-info without a length (or with one beyond a signed 64-bit value)
// is dropped and its payload is not skipped, so the payloads after it are taken
// from where it began. Iteration ends at a missing or 0 header length, a header
// that passes the end, or a payload that passes the end of the stream.
void archives(std::string_view stream, const PayloadBody& body);

}  // namespace quarn::IWA
