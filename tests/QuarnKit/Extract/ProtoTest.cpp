/*
 * Checks the protobuf wire format reader at two levels: Proto::varint, which decodes one number
 * and moves a position forward, and Proto::walk, which goes through the fields of a byte range and
 * hands them to one of two callbacks. Numbers go to the first callback, and length-delimited
 * values go to the second as start and end offsets. Fixed-width fields are stepped over without a
 * report. Damage ends a walk quietly, and the fields reported before it stand.
 */
#include "QuarnKit/Extract/Proto.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/ProtoWriter.hpp"

namespace quarn {
namespace {

using test::ProtoWriter;

TEST(ProtoVarint, DecodesAndAdvances) {
    // Each byte carries seven bits, lowest group first: AC 02 is 44 + (2 << 7) = 300. Nine bytes
    // fill 63 bits, so the tenth can add only bit 63; 7E has its lowest bit clear, which leaves
    // UINT64_MAX >> 1. A failed read still moves the position past the bytes it took.
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::uint64_t> value;
        std::size_t position;  // after the call
    } rows[] = {
        {"zero", std::string(1, '\0'), 0, 1},
        {"one byte", "\x7F", 127, 1},
        {"two bytes", "\xAC\x02", 300, 2},
        {"trailing bytes untouched", std::string("\x96\x01\x05", 3), 150, 2},
        {"2^63", "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", std::uint64_t(1) << 63, 10},
        {"largest value", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", UINT64_MAX, 10},
        {"10th byte gives its lowest bit only", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7E",
         UINT64_MAX >> 1, 10},
        {"10th byte continues", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x81\x01", std::nullopt, 10},
        {"runs into the end", "\x80\x80", std::nullopt, 2},
        {"at the end", "", std::nullopt, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::size_t position = 0;
        EXPECT_EQ(Proto::varint(row.bytes, position, row.bytes.size()), row.value);
        EXPECT_EQ(position, row.position);
    }
}

TEST(ProtoVarint, StopsAtTheGivenEnd) {
    std::string bytes = "\x01\x96\x01";
    std::size_t position = 1;
    // The byte 96 at index 1 asks for another, and one is there at index 2, but the end given is
    // 2. The read must fail rather than return 150.
    EXPECT_EQ(Proto::varint(bytes, position, 2), std::nullopt);
    EXPECT_EQ(position, 2u);
}

// What a walk reports, one line per field.
std::vector<std::string> walked(std::string_view bytes) {
    std::vector<std::string> seen;
    Proto::walk(
        bytes, 0, bytes.size(),
        [&](std::uint64_t field, std::uint64_t value) {
            seen.push_back(std::to_string(field) + "=" + std::to_string(value));
        },
        [&](std::uint64_t field, std::size_t start, std::size_t end) {
            // Both offsets count from the start of the whole buffer, so the length of the value is
            // their difference.
            seen.push_back(std::to_string(field) + ":" + std::string(bytes.substr(start, end - start)));
        });
    return seen;
}

TEST(ProtoWalk, ReportsFieldsInOrderAndStopsAtDamage) {
    using Lines = std::vector<std::string>;
    const std::string nested = ProtoWriter().varint(1, 5).str();
    // The damaged rows begin with a good field 1, to show that it is still reported. Several also
    // have a good field 3 after the damage, to show that the walk does not pick up again. A key is
    // the field number times 8 plus the wire type, so a single zero byte is field 0 with wire type
    // 0. In the last row the fixed64 is whole, and it leaves no line because such fields are not
    // reported.
    const struct {
        const char* name;
        std::string bytes;
        Lines expected;
    } rows[] = {
        {"every wire type",
         ProtoWriter().varint(1, 150).fixed64(2, 9).bytes(3, "abc").fixed32(4, 7).varint(5, 0).str(),
         {"1=150", "3:abc", "5=0"}},
        {"values are not descended into", ProtoWriter().bytes(2, nested).varint(3, 1).str(),
         {"2:" + nested, "3=1"}},
        {"empty value", ProtoWriter().bytes(3, "").str(), {"3:"}},
        {"large field numbers", ProtoWriter().varint(536870911, 1).str(), {"536870911=1"}},
        {"wire type 3 stops", ProtoWriter().varint(1, 1).key(2, 3).varint(3, 3).str(), {"1=1"}},
        {"wire type 4 stops", ProtoWriter().varint(1, 1).key(2, 4).varint(3, 3).str(), {"1=1"}},
        {"wire type 6 stops", ProtoWriter().varint(1, 1).key(2, 6).str(), {"1=1"}},
        {"wire type 7 stops", ProtoWriter().varint(1, 1).key(2, 7).str(), {"1=1"}},
        {"field number 0 stops", ProtoWriter().varint(1, 1).raw(std::string(1, '\0')).varint(3, 3).str(),
         {"1=1"}},
        {"key past the end", ProtoWriter().varint(1, 1).raw("\x88").str(), {"1=1"}},
        {"key longer than 10 bytes", ProtoWriter().varint(1, 1).raw(std::string(10, '\xFF') + "\x01").str(),
         {"1=1"}},
        {"value past the end", ProtoWriter().varint(1, 1).key(2, 0).raw("\x80").str(), {"1=1"}},
        {"length past the end", ProtoWriter().varint(1, 1).key(2, 2).raw("\x05" "abc").str(), {"1=1"}},
        {"fixed64 past the end", ProtoWriter().varint(1, 1).key(2, 1).raw("1234567").str(), {"1=1"}},
        {"fixed32 past the end", ProtoWriter().varint(1, 1).key(2, 5).raw("123").str(), {"1=1"}},
        {"fixed64 to the end", ProtoWriter().varint(1, 1).key(2, 1).raw("12345678").str(), {"1=1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(walked(row.bytes), row.expected);
    }
}

TEST(ProtoWalk, KeepsToItsRangeAndAcceptsEmptyHandlers) {
    // The fields take 2, 4 and 2 bytes, so a range shortened by 2 ends exactly between fields 2
    // and 3.
    std::string bytes = ProtoWriter().varint(1, 1).bytes(2, "in").varint(3, 3).str();
    std::vector<std::uint64_t> fields;
    // The range ends after field 2: field 3 is never seen.
    Proto::walk(bytes, 0, bytes.size() - 2, {},
                [&](std::uint64_t field, std::size_t, std::size_t) { fields.push_back(field); });
    EXPECT_EQ(fields, std::vector<std::uint64_t>{2});
    // The range holds both numbers and a length-delimited value, so the walk meets each kind with
    // no handler to call and has to skip it.
    Proto::walk(bytes, 0, bytes.size(), {}, {});
}

}  // namespace
}  // namespace quarn
