/*
 * Writes small files into a temporary directory and compares what Extractor::plain makes of them
 * with the expected text. The cases follow one path through the reader: a file that is not regular
 * or has an early zero byte gives an empty Extraction, RTF is turned into text, and other content
 * is cut at the limit and read as UTF-8 or, failing that, as Latin-1. Each test owns its
 * directory, so names can be reused between tests.
 */
#include "QuarnKit/Extract/Extractor.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/TempDir.hpp"

namespace quarn {
namespace {

constexpr std::size_t kLimit = Extractor::kTextLimit;

// Leaves the other fields at their defaults, so comparing whole Extractions also shows a field
// that plain was not expected to set.
Extraction textOnly(std::string text) {
    Extraction e;
    e.text = std::move(text);
    return e;
}

TEST(PlainText, ReadsUTF8AndFallsBackToLatin1) {
    test::TempDir dir;
    EXPECT_EQ(Extractor::plain(dir.write("a.txt", "caf\xC3\xA9\n"), kLimit), textOnly("caf\xC3\xA9\n"));
    // A lone E9 is not valid UTF-8. Read as Latin-1 it is U+00E9, which comes back as the two
    // bytes C3 A9.
    EXPECT_EQ(Extractor::plain(dir.write("b.txt", "caf\xE9"), kLimit).text, "caf\xC3\xA9");
    EXPECT_EQ(Extractor::plain(dir.write("Makefile", "all:\n\tcc x.c\n"), kLimit).text, "all:\n\tcc x.c\n");
    EXPECT_EQ(Extractor::plain(dir.write("empty.md", ""), kLimit), Extraction{});
}

TEST(PlainText, AZeroByteInTheFirst4096BytesMeansBinary) {
    test::TempDir dir;
    std::string early(10'000, 'a');
    // Index 4095 is the last of the first 4096 bytes; index 4096 below is the first one past them,
    // and there the zero stays in the text.
    early[4095] = '\0';
    EXPECT_EQ(Extractor::plain(dir.write("early.txt", early), kLimit), Extraction{});
    std::string late(10'000, 'a');
    late[4096] = '\0';
    EXPECT_EQ(Extractor::plain(dir.write("late.txt", late), kLimit).text, late);
    // The zeros start at offset 13, so a valid RTF opening does not exempt a file from the zero
    // byte test.
    std::string rtf = "{\\rtf1 hello}" + std::string(100, '\0');
    EXPECT_EQ(Extractor::plain(dir.write("zero.rtf", rtf), kLimit), Extraction{});
}

// The cut at the limit never leaves half a character behind.
TEST(PlainText, ACutDropsTheCharacterItSplits) {
    test::TempDir dir;
    struct Row {
        const char* name;
        std::string tail;      // written so that it starts at offset limit - offset
        std::size_t offset;
        std::size_t kept;      // bytes of the tail kept
    };
    const Row rows[] = {
        {"two-byte across the cut", "\xC3\xA9", 1, 0},
        {"two-byte before the cut", "\xC3\xA9", 2, 2},
        {"three-byte, one byte in", "\xE2\x82\xAC", 1, 0},
        {"three-byte, two bytes in", "\xE2\x82\xAC", 2, 0},
        {"three-byte whole", "\xE2\x82\xAC", 3, 3},
        {"four-byte, three bytes in", "\xF0\x9F\x98\x80", 3, 0},
        {"four-byte whole", "\xF0\x9F\x98\x80", 4, 4},
        {"ASCII", "ab", 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string head(kLimit - row.offset, 'a');
        // The extra text makes the file longer than the limit even when the tail fits. With offset
        // 2 and the three-byte E2 82 AC, the cut falls after 82, so both bytes go and only the
        // head remains.
        const std::string file = head + row.tail + "more text";
        const Extraction got = Extractor::plain(dir.write("cut.txt", file), kLimit);
        EXPECT_EQ(got.text, head + row.tail.substr(0, row.kept));
    }
    // A file that ends exactly at the limit is not cut at all.
    const std::string exact = std::string(kLimit - 1, 'a') + "\xC3";
    // The limit counts bytes of the file, not of the result: C3 grows to two bytes, so this text
    // is kLimit + 1 bytes long.
    EXPECT_EQ(Extractor::plain(dir.write("exact.txt", exact), kLimit).text,
              std::string(kLimit - 1, 'a') + "\xC3\x83");  // not UTF-8, so read as Latin-1
}

TEST(PlainText, RTFIsReadWholeAndFallsBackToItsBytes) {
    test::TempDir dir;
    std::string body, text;
    while (body.size() < 600'000) {
        // The space ends the control word and is not text, so nine bytes here become the five of
        // "word" and a line feed.
        body += "word\\par ";
        text += "word\n";
    }
    const Extraction big = Extractor::plain(dir.write("big.RTF", "{\\rtf1\\ansi " + body + "THE END}"), kLimit);
    EXPECT_EQ(big.text, text + "THE END");
    EXPECT_EQ(Extractor::plain(dir.write("fake.rtf", "not rtf at all"), kLimit).text, "not rtf at all");
    EXPECT_EQ(Extractor::plain(dir.write("notes.txt", "{\\rtf1 stays raw}"), kLimit).text, "{\\rtf1 stays raw}");
}

// Anything but a regular file yields the empty extraction at once.
TEST(PlainText, NeverBlocksOnWhatIsNotAFile) {
    test::TempDir dir;
    auto fifo = dir.path() / "x.txt";
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Extractor::plain(fifo, kLimit), Extraction{});
    EXPECT_EQ(Extractor::plain(dir.path(), kLimit), Extraction{});
    EXPECT_EQ(Extractor::plain(dir.path() / "missing.txt", kLimit), Extraction{});
}

}  // namespace
}  // namespace quarn
