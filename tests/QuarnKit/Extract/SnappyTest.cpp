/*
 * Tests Snappy::decode, which appends the contents of one raw Snappy block to an output string and
 * tells whether the block was sound. One test takes its blocks from libsnappy; the others mostly
 * build them element by element with SnappyWriter, whose block() can be given a declared length
 * that differs from the real one. A block starts with its declared length, followed by literals
 * and copies from earlier output. The output string is shared between calls, so the tests check
 * what it holds after a failure as well as after a success.
 */
#include "QuarnKit/Extract/Snappy.hpp"

#include <gtest/gtest.h>

#include <random>
#include <snappy.h>

#include "support/SnappyWriter.hpp"

namespace quarn {
namespace {

using test::SnappyWriter;

// One GiB, far above what these tests produce, so the limit plays no part unless a test passes its
// own.
constexpr std::size_t kNoLimit = 1 << 30;

// Returns the output on failure too, so that callers can check which bytes were kept.
std::string decoded(std::string_view block, bool expected, std::size_t limit = kNoLimit) {
    std::string out;
    EXPECT_EQ(Snappy::decode(block, 0, block.size(), out, limit), expected);
    return out;
}

TEST(Snappy, DecodesWhatLibsnappyCompresses) {
    // The fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string random(200000, '\0');
    for (char& c : random) c = static_cast<char>(rng());
    std::string words;
    while (words.size() < 300000) words += "lorem ipsum dolor " + std::to_string(rng() % 1000) + " ";
    const struct {
        const char* name;
        std::string data;
    } rows[] = {
        {"one byte", "x"},
        {"a run", std::string(100000, 'a')},
        {"words", words},
        {"random bytes", random},
        {"words and noise", words.substr(0, 70000) + random.substr(0, 70000) + words.substr(0, 70000)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string block;
        // These blocks come from the library and not from SnappyWriter, so a misreading of the
        // format shared by the writer and the decoder would show up here.
        snappy::Compress(row.data.data(), row.data.size(), &block);
        EXPECT_EQ(decoded(block, true), row.data);
    }
}

TEST(Snappy, DecodesEveryElementForm) {
    const std::string sixty(60, 'L');
    const std::string big(70000, 'B');
    // copy takes the distance back from the end of the output, then the length: after "abcdef",
    // copy(5, 2, 4) starts at "b" and adds "bc". When the length exceeds the distance, the copy
    // reads bytes it has just written, so "abc" with copy(3, 10) goes on repeating the pattern. A
    // block move that treats source and target as separate would break these rows.
    const struct {
        const char* name;
        std::string block;
        std::string output;
    } rows[] = {
        {"empty block", SnappyWriter().block(), ""},
        {"inline literal", SnappyWriter().literal("abc").block(), "abc"},
        {"literal of 60 bytes", SnappyWriter().literal(sixty).block(), sixty},
        {"literal with 2 length bytes", SnappyWriter().literal(big).block(), big},
        {"literal with 3 length bytes", SnappyWriter().literal("abc", 3).block(), "abc"},
        {"literal with 4 length bytes", SnappyWriter().literal("abc", 4).block(), "abc"},
        {"copy, 1-byte offset", SnappyWriter().literal("abcdef").copy(6, 4, 1).block(), "abcdefabcd"},
        {"copy, 2-byte offset", SnappyWriter().literal("abcdef").copy(3, 3, 2).block(), "abcdefdef"},
        {"copy, 4-byte offset", SnappyWriter().literal("abcdef").copy(5, 2, 4).block(), "abcdefbc"},
        {"copy far back", SnappyWriter().literal(big).literal("xyz").copy(70003, 3, 4).block(),
         big + "xyzBBB"},
        {"overlapping copy repeats one byte", SnappyWriter().literal("a").copy(1, 40).block(),
         std::string(41, 'a')},
        {"overlapping copy repeats a pattern", SnappyWriter().literal("abc").copy(3, 10).block(),
         "abcabcabcabca"},
        {"long overlapping copy", SnappyWriter().literal("0123456789").copy(10, 64).copy(7, 64).block(),
         [] {
             std::string s = "0123456789";
             // The size grows with each append, so the place read moves along too and after ten
             // turns reaches characters added by this loop.
             for (int i = 0; i < 64; ++i) s += s[s.size() - 10];
             for (int i = 0; i < 64; ++i) s += s[s.size() - 7];
             return s;
         }()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decoded(row.block, true), row.output);
    }
}

// Each failure keeps the bytes the block appended before it.
TEST(Snappy, FailsOnDamageKeepingWhatCameBefore) {
    // The rows that cut off a copy offset declare the length the whole element would give, such as
    // 2 + 4 = 6 for tag 01, so the missing bytes cause the failure and not a wrong total. In the
    // last row the declared 7 passes a limit of 7, but the copy would bring the output to 8.
    const struct {
        const char* name;
        std::string block;
        std::string kept;
        std::size_t limit = kNoLimit;
    } rows[] = {
        {"declares more than it yields", SnappyWriter().literal(std::string(99, 'n')).block(100),
         std::string(99, 'n')},
        {"declares less than it yields", SnappyWriter().literal("abcd").block(3), "abcd"},
        {"5th length byte continues", "\xFF\xFF\xFF\xFF\x8F\x01", ""},
        {"length cut off by the block end", "\x85", ""},
        {"declared length over the limit", SnappyWriter().literal("abcd").block(), "", 3},
        {"literal length bytes past the end", SnappyWriter().literal("ab").raw("\xF4\x01").block(2), "ab"},
        {"literal bytes past the end", SnappyWriter().literal("ab").raw("\x10xy").block(6), "ab"},
        {"1-byte offset past the end", SnappyWriter().literal("ab").raw("\x01").block(6), "ab"},
        {"2-byte offset past the end", SnappyWriter().literal("ab").raw("\x06\x01").block(4), "ab"},
        {"4-byte offset past the end", SnappyWriter().literal("ab").raw("\x07\x01\x00\x00").block(4), "ab"},
        {"copy with offset 0", SnappyWriter().literal("ab").copy(0, 4, 1).block(), "ab"},
        {"copy before the block's start", SnappyWriter().literal("ab").copy(3, 4).block(), "ab"},
        {"copy past the limit", SnappyWriter().literal("abcd").copy(4, 4).block(7), "abcd", 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decoded(row.block, false, row.limit), row.kept);
    }
}

TEST(Snappy, LengthCutOffAtAByteBoundaryDeclaresWhatWasRead) {
    // The varint ends with the block, its one byte saying 0 and "more".
    EXPECT_EQ(decoded("\x80", true), "");
}

TEST(Snappy, LiteralsAreNotHeldToTheLimit) {
    // Only copies are tested against the limit on the whole output; the block
    // still fails because it yields more than it declares.
    EXPECT_EQ(decoded(SnappyWriter().literal("abcdefgh").block(4), false, 4), "abcdefgh");
    // The copy brings the output to exactly 8, which is still allowed.
    EXPECT_EQ(decoded(SnappyWriter().literal("abcd").copy(4, 4).block(8), true, 8), "abcdabcd");
}

TEST(Snappy, BlocksShareTheOutputButNotTheirHistory) {
    std::string out = "earlier";
    std::string first = SnappyWriter().literal("abc").copy(3, 6).block();
    ASSERT_TRUE(Snappy::decode(first, 0, first.size(), out, kNoLimit));
    EXPECT_EQ(out, "earlierabcabcabc");
    // The limit counts the whole output: 16 bytes are there already.
    std::string second = SnappyWriter().literal("x").copy(1, 4).block();
    // The declared 5 bytes are within 20 when taken alone, so decoding starts and "x" is kept as
    // byte 17. The copy of 4 would then reach 21 and fails.
    EXPECT_FALSE(Snappy::decode(second, 0, second.size(), out, 20));
    EXPECT_EQ(out, "earlierabcabcabcx");
    // A copy into the earlier blocks' bytes fails.
    std::string third = SnappyWriter().literal("y").copy(2, 4).block();
    // Two bytes back from the end lies the "x" of the second block. The third block has made only
    // one byte so far, so that distance is too far.
    EXPECT_FALSE(Snappy::decode(third, 0, third.size(), out, kNoLimit));
    EXPECT_EQ(out, "earlierabcabcabcxy");
}

TEST(Snappy, ReadsOnlyTheGivenRange) {
    std::string block = SnappyWriter().literal("inside").block();
    std::string source = "\x01\x02" + block + "\x03";
    std::string out;
    // The start and end are offsets into source, not a start and a length. Reading the bytes
    // around the block would upset its declared length or add an element.
    EXPECT_TRUE(Snappy::decode(source, 2, 2 + block.size(), out, kNoLimit));
    EXPECT_EQ(out, "inside");
}

TEST(Snappy, AHugeDeclaredLengthCostsOnlyWhatTheBlockMakes) {
    // The declared 40 MiB is under the 48 MiB limit and so passes the length check; the failure
    // comes only when the block ends after 4 bytes.
    std::string block = SnappyWriter().literal("tiny").block(40u << 20);
    std::string out;
    EXPECT_FALSE(Snappy::decode(block, 0, block.size(), out, 48u << 20));
    EXPECT_EQ(out, "tiny");
    // Reserving the declared length up front would make the capacity at least 40 MiB.
    EXPECT_LT(out.capacity(), 1u << 20);
}

}  // namespace
}  // namespace quarn
