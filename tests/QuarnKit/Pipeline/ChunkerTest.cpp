/*
 * Checks how text is cut into overlapping chunks and how long text is condensed to its head and
 * tail. Both calls normalise blanks and line feeds first and measure afterwards: chunk() counts
 * words, or units in scripts written without spaces, while condense() counts user-perceived
 * characters. A script can be passed in or left to detection. numberedWords() builds inputs whose
 * words carry their position, so that wordRange() can state exactly which slice a window must
 * hold.
 */
#include "QuarnKit/Pipeline/Chunker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "QuarnKit/Support/Language/Tokenizer.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

const std::optional<std::string> latin = std::string("Latn");
const std::optional<std::string> japanese = std::string("Jpan");

// "w0 w1 ... w<count-1>" (or with another separator).
std::string numberedWords(int count, const std::string& separator = " ") {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += separator;
        out += "w" + std::to_string(i);
    }
    return out;
}

// Words first..last-1 of numberedWords, joined by `separator`.
std::string wordRange(int first, int last, const std::string& separator = " ") {
    std::string out;
    for (int i = first; i < last; ++i) {
        if (i > first) out += separator;
        out += "w" + std::to_string(i);
    }
    return out;
}

std::string repeatedPiece(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::vector<std::string> texts(const std::vector<Chunk>& chunks) {
    std::vector<std::string> out;
    for (const Chunk& c : chunks) out.push_back(c.text);
    return out;
}

// Ords count the returned chunks from 0 and must agree with their place in the list.
void expectOrdsWithoutGaps(const std::vector<Chunk>& chunks) {
    for (std::size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].ord, static_cast<int>(i));
}

TEST(Chunker, NormalisesBeforeChunking) {
    struct Row {
        const char* name;
        // Texts with NULs are built with an explicit length, since a plain literal would end at
        // the first NUL. In the line-feed row, dropping two NULs joins three line feeds into one
        // run, which then becomes two.
        std::string text;
        // Text that normalises to nothing gives no chunks, not one empty chunk.
        std::vector<std::string> chunks;
    } rows[] = {
        {"only blanks and line breaks", " \t\n \n\n\t ", {}},
        {"only NULs", std::string(5, '\0'), {}},
        {"empty", "", {}},
        {"blank runs become one space", "a \t \tb\t\tc  d", {"a b c d"}},
        {"four line feeds become two", "one\n\n\n\ntwo", {"one\n\ntwo"}},
        {"two line feeds stay", "one\n\ntwo", {"one\n\ntwo"}},
        {"NULs go before blank runs are merged", std::string("a \0 b", 5), {"a b"}},
        {"NULs go before line-feed runs are counted", std::string("a\n\0\n\0\nb", 7), {"a\n\nb"}},
        {"ends trimmed, no-break space included", "\n \xC2\xA0 five \t\n", {"five"}},
        {"blank between line feeds keeps them apart", "a\n \n\nb", {"a\n \n\nb"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // These texts are far below one window, so the single chunk shows the normalised text
        // directly.
        EXPECT_EQ(texts(Chunker::chunk(row.text, latin, 500, 0.15)), row.chunks);
    }
}

// The limits are inclusive: 384 words, or 400 units, still fit one window. Such a text is returned
// without being split and joined again, which is why its line breaks and spaces survive.
TEST(Chunker, TextWithinOneWindowIsOneChunkAsItStands) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> script;
    } rows[] = {
        {"one short word", "hello", latin},
        {"line breaks and punctuation kept", "Dear Sam,\nthanks!\n\n-- Kim", latin},
        {"detected script", "Привет,\nмир", std::nullopt},
        {"384 words", numberedWords(384, "\n"), latin},
        {"400 spaceless units keep their spaces", numberedWords(400), japanese},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Chunk> chunks = Chunker::chunk(row.text, row.script, 500, 0.15);
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].ord, 0);
        EXPECT_EQ(chunks[0].text, row.text);
    }
}

TEST(Chunker, SpacedWindowsOverlapAndLoseLineBreaks) {
    // 384 words per window, advancing by 327 (overlap 57).
    std::vector<Chunk> two = Chunker::chunk(numberedWords(400, "\n"), latin, 500, 0.15);
    // Once there is more than one window the words are joined again with single spaces, so the
    // line feeds of the input are gone. The second window starts at 327 and is cut off at the
    // 400th word.
    EXPECT_EQ(texts(two), (std::vector<std::string>{wordRange(0, 384), wordRange(327, 400)}));
    expectOrdsWithoutGaps(two);

    // The third window would run from 654 to 1038 and so reaches the end of the text. No fourth
    // one starts at 981, because it would only repeat words already covered.
    std::vector<Chunk> three = Chunker::chunk(numberedWords(1000), std::nullopt, 500, 0.15);
    EXPECT_EQ(texts(three), (std::vector<std::string>{wordRange(0, 384), wordRange(327, 711),
                                                      wordRange(654, 1000)}));
    expectOrdsWithoutGaps(three);
}

TEST(Chunker, SpacelessWindowsJoinUnitsWithoutSeparator) {
    // 400 units per window, advancing by 340 (overlap 60).
    std::vector<Chunk> chunks = Chunker::chunk(numberedWords(450), japanese, 500, 0.15);
    // Each numbered word counts as one unit even though it is Latin, because the script passed in
    // decides. The spaces between units are lost on joining.
    EXPECT_EQ(texts(chunks), (std::vector<std::string>{wordRange(0, 400, ""), wordRange(340, 450, "")}));
    expectOrdsWithoutGaps(chunks);
}

TEST(Chunker, DetectsSpacelessScripts) {
    std::string text = repeatedPiece("東京に行きます。明日は雨が降るでしょう。", 60);
    std::vector<std::string> units = Tokenizer::words(text, japanese);
    // Guards the iterator arithmetic below, and more than 400 units are needed for a second window
    // to exist.
    ASSERT_GT(units.size(), 400u);
    // No script is given, so detection has to arrive at the same window of 400 and stride of 340
    // as the explicit script does.
    std::vector<Chunk> chunks = Chunker::chunk(text, std::nullopt, 500, 0.15);
    ASSERT_GE(chunks.size(), 2u);
    std::vector<std::string> first(units.begin(), units.begin() + 400);
    EXPECT_EQ(chunks[0].text, Tokenizer::join(first, "Jpan"));
    // The second window ends at 340 + 400 = 740, or at the last unit if there are fewer.
    std::vector<std::string> second(units.begin() + 340, units.begin() + std::min<std::size_t>(740, units.size()));
    EXPECT_EQ(chunks[1].text, Tokenizer::join(second, "Jpan"));
}

// The minimum applies to a window left over after others. A text that is a single window is kept
// however short: "hello" above is one chunk.
TEST(Chunker, DropsWindowsShorterThanElevenCharacters) {
    // Target 1 gives the minimum window of 50 words; overlap 0 gives stride 50.
    // The second window holds the words after the 50th: five one-letter words
    // make 9 characters (dropped), six make 11 (kept, with the next ord).
    std::string fifty = repeatedPiece("x ", 50);
    std::vector<Chunk> dropped = Chunker::chunk(fifty + "a b c d e", latin, 1, 0.0);
    EXPECT_EQ(dropped.size(), 1u);
    std::vector<Chunk> kept = Chunker::chunk(fifty + "a b c d e f", latin, 1, 0.0);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].ord, 1);
    EXPECT_EQ(kept[1].text, "a b c d e f");
    // Eleven bytes of a decomposed "é" make fewer than eleven characters.
    std::vector<Chunk> graphemes = Chunker::chunk(fifty + "e\xCC\x81 b c d e", latin, 1, 0.0);
    EXPECT_EQ(graphemes.size(), 1u);
}

TEST(Chunker, SmallTargetsAndLargeOverlapsHaveFloors) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> script;
        // Small, zero and negative targets all end at the same smallest window: 50 words, or 80
        // units in a spaceless script.
        int target;
        // The stride is the window less the overlap, and at least 1 so that the windows advance:
        // ratio 1 gives 50 - 50 = 0, raised to 1. A negative ratio widens the stride: -0.5 gives
        // 50 + 25 = 75, so words 50 to 74 are in no chunk. With -1e300 the next start lies beyond
        // any text, and the conversion to a whole number must cope with that.
        double overlap;
        std::vector<std::string> chunks;
    } rows[] = {
        {"minimum of 50 words", numberedWords(60), latin, 10, 0.0, {wordRange(0, 50), wordRange(50, 60)}},
        {"zero target", numberedWords(60), latin, 0, 0.0, {wordRange(0, 50), wordRange(50, 60)}},
        {"negative target", numberedWords(60), latin, -7, 0.0, {wordRange(0, 50), wordRange(50, 60)}},
        {"minimum of 80 units", numberedWords(90), japanese, 10, 0.0,
         {wordRange(0, 80, ""), wordRange(80, 90, "")}},
        {"overlap ratio 1 gives stride 1", numberedWords(52), latin, 1, 1.0,
         {wordRange(0, 50), wordRange(1, 51), wordRange(2, 52)}},
        {"overlap ratio above 1 gives stride 1", numberedWords(51), latin, 1, 7.5,
         {wordRange(0, 50), wordRange(1, 51)}},
        {"negative ratio skips words", numberedWords(120), latin, 1, -0.5,
         {wordRange(0, 50), wordRange(75, 120)}},
        {"huge negative ratio stops after one window", numberedWords(60), latin, 1, -1e300,
         {wordRange(0, 50)}},
        {"NaN ratio is no overlap", numberedWords(60), latin, 1, std::nan(""),
         {wordRange(0, 50), wordRange(50, 60)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Chunk> chunks = Chunker::chunk(row.text, row.script, row.target, row.overlap);
        EXPECT_EQ(texts(chunks), row.chunks);
        expectOrdsWithoutGaps(chunks);
    }
}

TEST(Chunker, CondensesToHeadAndTail) {
    std::string latinText = repeatedPiece("abcdefghij", 1000);  // 10,000 characters
    std::string japaneseText = repeatedPiece("東京に行きます。", 500);  // 4,000 characters
    struct Row {
        const char* name;
        std::string text;
        int maxChars;
        // Head and tail share the limit 70 to 30. For a spaceless script the limit is first
        // divided by 3: 6000 becomes 2000, which gives 1400 and 600. A negative limit counts as 0
        // and leaves only the marker.
        std::size_t head;
        std::size_t tail;
    } rows[] = {
        {"spaced, 6000", latinText, 6000, 4200, 1800},
        {"spaced, 3000", latinText, 3000, 2100, 900},
        {"spaceless, 6000", japaneseText, 6000, 1400, 600},
        {"spaceless, 3000", japaneseText, 3000, 700, 300},
        {"one character over a limit of 10", "abcdefghijk", 10, 7, 3},
        {"limit 0", "abc", 0, 0, 0},
        {"negative limit", "abc", -5, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string out = Chunker::condense(row.text, std::nullopt, row.maxChars);
        std::size_t total = Text::graphemeCount(row.text);
        // The texts are already in normalised form, so the expected result can be cut from the
        // input itself. The tail begins at the byte offset of character `total - tail`; with a
        // tail of 0 that is the end of the text and nothing is added.
        std::string expected = Text::graphemePrefix(row.text, row.head) + "\n[\u2026]\n" +
                               row.text.substr(Text::graphemePrefixLength(row.text, total - row.tail));
        EXPECT_EQ(out, expected);
        // The marker with its two line feeds is 5 characters and comes on top of the limit.
        EXPECT_EQ(Text::graphemeCount(out), row.head + row.tail + 5);
    }
}

TEST(Chunker, CondenseKeepsTextsWithinTheLimit) {
    struct Row {
        const char* name;
        // Literals are split after \x81 because a following "e" would be read as another hex
        // digit. The "normalised" row has 13 characters before normalising and 6 after, so it fits
        // the limit of 10 only if the measuring comes second.
        std::string text;
        std::optional<std::string> script;
        int maxChars;
        // An empty text with limit 0 is not over the limit, so it gets no marker.
        std::string expected;
    } rows[] = {
        {"exactly the limit", "abcdefghij", std::nullopt, 10, "abcdefghij"},
        {"normalised", "  a\t\tb\n\n\n\nc  ", std::nullopt, 10, "a b\n\nc"},
        {"characters, not bytes", "e\xCC\x81" "e\xCC\x81" "e\xCC\x81", std::nullopt, 3,
         "e\xCC\x81" "e\xCC\x81" "e\xCC\x81"},
        {"a spaceless hint divides the limit", "abcdefghij", japanese, 30, "abcdefghij"},
        {"empty", "", std::nullopt, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Chunker::condense(row.text, row.script, row.maxChars), row.expected);
    }
    // The spaceless hint: 30 / 3 = 10 characters, so eleven are cut.
    EXPECT_EQ(Chunker::condense("abcdefghijk", japanese, 30), "abcdefg\n[\u2026]\nijk");
}

}  // namespace
}  // namespace quarn
