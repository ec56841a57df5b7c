// Proto: the small protocol-buffers reader that the iWork reader walks its
// archives with. Internal to the iWork reader; nothing else should call it.
//
// It knows only the wire format: base-128 varints and the field keys with
// their wire types. It never descends into a length-delimited value itself;
// a caller that wants a nested message walks the value's range again.
//
// Invariants:
//   1. Nothing outside [position or start, end) is read.
//   2. A malformed field ends the walk: what was handed out before it stands.
//
// Thread safety: pure functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quarn::Proto {

// Called with (field number, value) for each varint field.
using VarintHandler = std::function<void(std::uint64_t field, std::uint64_t value)>;
// Called with (field number, value start, value end) for each length-delimited
// field; the value is bytes[start, end).
using BytesHandler = std::function<void(std::uint64_t field, std::size_t start, std::size_t end)>;

// The base-128 varint at `position` (least significant group first, at most 10
// bytes, of which the 10th contributes its lowest bit only); on success
// `position` moves past it. Returns nothing when `position` is already at
// `end`, when the varint runs into `end` (`position` is then set to `end`), or
// when a 10th byte still has its continuation bit set (`position` is then
// left after that byte).
// Requires: position <= end <= bytes.size().
[[nodiscard]] std::optional<std::uint64_t> varint(std::string_view bytes, std::size_t& position,
                                                  std::size_t end);

// Walks the fields of the message bytes[start, end) in order, calling
// `onVarint` for varint fields (wire type 0) and `onBytes` for length-delimited
// ones (wire type 2); either handler may be empty. Fixed 64- and 32-bit fields
// (wire types 1 and 5) are skipped. The walk stops at the end, or early at a
// key or value that runs past the end, a field number of 0, a length longer
// than the bytes left, or a wire type of 3, 4, 6 or 7.
// Requires: start <= end <= bytes.size().
void walk(std::string_view bytes, std::size_t start, std::size_t end, const VarintHandler& onVarint,
          const BytesHandler& onBytes);

}  // namespace quarn::Proto
