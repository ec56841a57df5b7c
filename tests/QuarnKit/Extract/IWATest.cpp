/*
 * Feeds hand-built bytes to IWA::inflate and IWA::archives. Inflate joins the blocks of a file's
 * chunks into one stream; archives walks such a stream and calls back with the type and byte range
 * of each payload its headers announce. The tests build chunks, blocks and headers with the
 * writers from support, so that one field at a time can be wrong. They pin how much survives
 * damage: what came before the bad spot is kept, and reading does not pick up again after it.
 */
#include "QuarnKit/Extract/IWA.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/IWAWriter.hpp"
#include "support/ProtoWriter.hpp"
#include "support/SnappyWriter.hpp"

namespace quarn {
namespace {

using test::ProtoWriter;
using test::SnappyWriter;
namespace W = test::IWAWriter;

// Far above the size of the samples here, so the limit plays no part in tests that pass it.
constexpr std::size_t kIWANoLimit = 1 << 30;

// Puts the bytes in as one literal, so a block yields just what it was given and declares that
// length.
std::string literalBlock(std::string_view bytes) { return SnappyWriter().literal(bytes).block(); }

// A first chunk that is bad gives nullopt even when a good one follows. A later bad one ends the
// reading and leaves what was inflated before it.
TEST(IWAInflate, ConcatenatesChunksAndStopsAtTheFirstBadOne) {
    const std::string one = W::chunk(literalBlock("one "));
    const std::string two = W::chunk(literalBlock("two"));
    // The expected stream is nullopt, not an empty string, when no byte came out. In the row of
    // the failing block, 99 bytes are written under a declared length of 100: the 99 stay, but the
    // chunk "two" after them is not read.
    const struct {
        const char* name;
        std::string file;
        std::optional<std::string> stream;
    } rows[] = {
        {"two chunks", one + two, "one two"},
        {"many small blocks", W::file(std::string(1000, 'z'), 7), std::string(1000, 'z')},
        {"first chunk of type 1", W::chunk(literalBlock("one"), 1) + two, std::nullopt},
        {"first chunk empty", W::chunk("") + two, std::nullopt},
        {"first chunk past the end", W::chunk(literalBlock("one")).substr(0, 6), std::nullopt},
        {"header cut short", std::string("\0\x05", 2), std::nullopt},
        {"empty file", "", std::nullopt},
        {"a later chunk of another type", one + W::chunk(literalBlock("two"), 4), "one "},
        {"a later chunk past the end", one + two.substr(0, two.size() - 1), "one "},
        {"trailing bytes", one + "\0\0", "one "},
        {"a block that fails keeps its bytes",
         one + W::chunk(SnappyWriter().literal(std::string(99, 'n')).block(100)) + two,
         "one " + std::string(99, 'n')},
        {"a block of only its length yields nothing", W::chunk(SnappyWriter().block()), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IWA::inflate(row.file, kIWANoLimit), row.stream);
    }
}

// The length a block declares is held to the limit by itself, while a copy is held to the output
// of all blocks so far.
TEST(IWAInflate, HoldsEachBlockToTheLimit) {
    const std::string file = W::chunk(literalBlock("abcd")) + W::chunk(literalBlock("efgh"));
    EXPECT_EQ(IWA::inflate(file, 4), "abcdefgh");  // each declares 4
    EXPECT_EQ(IWA::inflate(file, 3), std::nullopt);
    // The second block first adds "e", making 5 bytes. Its copy of 4 would make 9, over the limit
    // of 8, and is left out whole, not cut to the 3 bytes that would fit.
    const std::string copies = W::chunk(literalBlock("abcd")) +
                               W::chunk(SnappyWriter().literal("e").copy(1, 4).block());
    EXPECT_EQ(IWA::inflate(copies, 8), "abcd" "e");  // the copy would pass 8 in all
}

// Owns a copy of the payload, and the defaulted comparison lets whole lists be checked at once.
struct Seen {
    std::uint64_t type;
    std::string payload;
    bool operator==(const Seen&) const = default;
};

// The callback gets offsets into the stream, with the end exclusive, so "AAA" at 5 would come as 5
// and 8.
std::vector<Seen> payloads(std::string_view stream) {
    std::vector<Seen> seen;
    IWA::archives(stream, [&](std::uint64_t type, std::size_t start, std::size_t end) {
        seen.push_back({type, std::string(stream.substr(start, end - start))});
    });
    return seen;
}

// One entry of an archive header: a message-info wrapped in field 2. Entries can be joined with +
// to make a header of several payloads.
std::string info(std::uint64_t type, std::uint64_t length) {
    return ProtoWriter().bytes(2, W::messageInfo(type, length)).str();
}

// Payloads lie one after another behind their header, so each start is the sum of the lengths
// before it. A wrong length therefore moves or ends what follows.
TEST(IWAArchives, CallsTheBodyOncePerPayloadInOrder) {
    using List = std::vector<Seen>;
    const std::string a = W::archive({{2001, "AAA"}, {7, "BB"}});
    const std::string b = W::archive({{6005, "C"}});
    // When a field is repeated the last one counts: type 1 and length 9, then type 2 and length 1,
    // give one payload "q" of type 2. In the row with a payload past the end, "ab" is handed out,
    // then the length 90 fails and archive b is not reached.
    const struct {
        const char* name;
        std::string stream;
        List expected;
    } rows[] = {
        {"two archives", a + b, {{2001, "AAA"}, {7, "BB"}, {6005, "C"}}},
        {"empty payload", W::archive({{5, ""}, {6, "x"}}), {{5, ""}, {6, "x"}}},
        {"header of no infos", W::archive(ProtoWriter().varint(1, 9).str(), "") + b, {{6005, "C"}}},
        {"a type absent is 0", W::archive(ProtoWriter().bytes(2, ProtoWriter().varint(3, 2).str()).str(), "zz"),
         {{0, "zz"}}},
        {"the last type and length count",
         W::archive(ProtoWriter()
                        .bytes(2, ProtoWriter().varint(1, 1).varint(3, 9).varint(1, 2).varint(3, 1).str())
                        .str(),
                    "q"),
         {{2, "q"}}},
        {"a length of another wire type is ignored",
         W::archive(ProtoWriter().bytes(2, ProtoWriter().varint(1, 3).bytes(3, "x").varint(3, 1).str()).str(),
                    "q"),
         {{3, "q"}}},
        {"other header fields are skipped",
         W::archive(ProtoWriter().fixed64(9, 1).raw(info(4, 1)).bytes(3, "junk").str(), "q"), {{4, "q"}}},
        {"header length 0 ends the stream", std::string(1, '\0') + a, {}},
        {"header past the end", test::encodeVarint(50) + "short", {}},
        {"header length cut off", "\x80", {}},
        {"payload past the end stops the file", W::archive(info(1, 2) + info(2, 90), "abcdef") + b, {{1, "ab"}}},
        {"a payload reaching the end", W::archive(info(1, 3), "abc"), {{1, "abc"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(payloads(row.stream), row.expected);
    }
}

// A message-info without a length is dropped without skipping its payload:
// the next payload is read from where the dropped one began.
TEST(IWAArchives, AnInfoWithoutALengthShiftsThePayloadsAfterIt) {
    // The middle info has type 2 and no length. Info 1 takes offsets 0 to 2, the middle one moves
    // nothing, and info 3 takes 2 to 4, which is "bb" rather than "cc".
    const std::string header =
        info(1, 2) + ProtoWriter().bytes(2, ProtoWriter().varint(1, 2).str()).str() + info(3, 2);
    EXPECT_EQ(payloads(W::archive(header, "aabbcc") + W::archive({{9, "z"}})),
              (std::vector<Seen>{{1, "aa"}, {3, "bb"}}));
    // The archive after it is read from the wrong place too: "cc" is taken as
    // a header of length 'c' (99), which passes the end.
}

TEST(IWAArchives, AnInfoWhoseLengthPassesInt64IsDropped) {
    // 1 << 63 is one more than the largest signed 64-bit value. The info is dropped without moving
    // the read position, so "x" goes to type 2.
    const std::string header = info(1, std::uint64_t(1) << 63) + info(2, 1);
    EXPECT_EQ(payloads(W::archive(header, "x")), (std::vector<Seen>{{2, "x"}}));
}

}  // namespace
}  // namespace quarn
