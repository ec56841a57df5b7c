#include "QuarnKit/Support/Text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Platform/Language/BreakWalk.hpp"

namespace quarn {
namespace {

TEST(Text, GraphemeCountAndPrefix) {
    struct Row {
        const char* name;
        std::string text;
        std::size_t count;
        std::size_t prefix2;  // byte length of the first two characters
    } rows[] = {
        {"empty", "", 0, 0},
        {"ascii", "abc", 3, 2},
        {"crlf is one", "a\r\nb", 3, 3},
        {"combining", "e\xCC\x81x", 2, 4},         // e + U+0301, x
        {"hangul jamo", "\xE1\x84\x80\xE1\x85\xA1z", 2, 7},
        {"flag", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA!", 2, 9},
        {"devanagari", "\xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\xA4", 2, 9},  // कि त
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Text::graphemeCount(row.text), row.count);
        EXPECT_EQ(Text::graphemePrefixLength(row.text, 2), row.prefix2);
        EXPECT_EQ(Text::graphemePrefix(row.text, 100), row.text);
        EXPECT_EQ(Text::graphemePrefixLength(row.text, 0), 0u);
        Text::CharacterPrefix all = Text::characterPrefix(row.text, 100);
        EXPECT_EQ(all.bytes, row.text.size());
        EXPECT_EQ(all.characters, row.count);
        EXPECT_EQ(Text::characterPrefix(row.text, 2).characters, std::min<std::size_t>(2, row.count));
    }
}

// The character counts and prefixes walk ICU only around the non-ASCII bytes;
// they must agree with ICU's walk of the whole text wherever those bytes are
// and however long the ASCII stretches between them are (the walk's pieces
// end in stretches of 32 bytes or more).
TEST(Text, CharactersAgreeWithAWalkOfTheWholeText) {
    const std::vector<std::string> nonASCII = {
        "\xCC\x81",              // combining acute (extends the character before)
        "\xE2\x80\x8D",          // zero-width joiner
        "\xF0\x9F\x91\x8D",      // thumbs up, an emoji that a ZWJ may join
        "\xF0\x9F\x8F\xBB",      // skin tone modifier
        "\xF0\x9F\x87\xA9",      // regional indicators, paired into flags
        "\xF0\x9F\x87\xAA",
        "\xE1\x84\x80", "\xE1\x85\xA1", "\xE1\x86\xA8", "\xEA\xB0\x80",  // Hangul L, V, T, LV
        "\xE0\xA4\x95", "\xE0\xA5\x8D", "\xE0\xA4\xBF",  // Devanagari ka, virama, vowel sign i
        "\xD8\x80",              // Arabic number sign, prepended to what follows
        "\xE0\xB8\xB3",          // Thai sara am, a spacing mark
        "\xEF\xB8\x8F",          // variation selector
        "\xE4\xB8\xAD",          // a CJK ideograph
        "\xC2\x85",              // next line, a control
        "\xE2", "\x80", "\xF0\x9F",  // ill-formed
    };
    const std::string ascii = "ab Z1.\r\n\t";
    std::mt19937 rng(29);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int pieces = 1 + static_cast<int>(rng() % 12);
        for (int p = 0; p < pieces; ++p) {
            const std::size_t stretch = rng() % 3 == 0 ? rng() % 80 : rng() % 4;
            for (std::size_t i = 0; i < stretch; ++i) text += ascii[rng() % ascii.size()];
            const int marks = 1 + static_cast<int>(rng() % 3);
            for (int m = 0; m < marks; ++m) text += nonASCII[rng() % nonASCII.size()];
        }
        if (rng() % 2) text += ascii[rng() % ascii.size()];
        std::vector<std::size_t> ends;
        ASSERT_TRUE(BreakWalk::walk(BreakWalk::Unit::Character, text, [&](std::size_t, std::size_t end, int32_t) {
            ends.push_back(end);
            return true;
        }));
        SCOPED_TRACE(::testing::PrintToString(text));
        ASSERT_EQ(Text::graphemeCount(text), ends.size());
        for (std::size_t count = 1; count <= ends.size(); ++count) {
            const Text::CharacterPrefix prefix = Text::characterPrefix(text, count);
            ASSERT_EQ(prefix.bytes, ends[count - 1]) << "first " << count << " characters";
            ASSERT_EQ(prefix.characters, count);
        }
    }
}

TEST(Text, Utf8ValidationAndLossyDecoding) {
    struct Row {
        const char* name;
        std::string bytes;
        bool valid;
        std::string lossy;
    } rows[] = {
        {"ascii", "abc", true, "abc"},
        {"real replacement char", "\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},
        {"lone continuation", "a\x80" "b", false, "a\xEF\xBF\xBD" "b"},
        {"truncated 3-byte", "\xE2\x82", false, "\xEF\xBF\xBD"},
        {"encoded surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"nul kept", std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Text::isValidUTF8(row.bytes), row.valid);
        EXPECT_EQ(Text::decodeLossy(row.bytes), row.lossy);
        EXPECT_TRUE(Text::isValidUTF8(Text::decodeLossy(row.bytes)));
    }
    EXPECT_EQ(Text::latin1ToUTF8("caf\xE9"), "caf\xC3\xA9");
}

TEST(Text, TrimLowercaseAndCharacterClasses) {
    EXPECT_EQ(Text::trimmed(" \t\n\xC2\x85\xE2\x80\xA8\xC2\xA0 word \xE3\x80\x80\r"), "word");
    EXPECT_EQ(Text::trimmed("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // ZWSP is not white space
    EXPECT_EQ(Text::trimmed("   "), "");
    EXPECT_EQ(Text::lowercased("ABC \xC3\x84\xC3\x96 \xD0\x96"), "abc \xC3\xA4\xC3\xB6 \xD0\xB6");
    EXPECT_EQ(Text::lowercased("I"), "i");  // no Turkish rule
    EXPECT_TRUE(Text::isLetter(U'a'));
    EXPECT_TRUE(Text::isLetter(U'\u0915'));
    EXPECT_FALSE(Text::isLetter(U'1'));
    EXPECT_TRUE(Text::isNumber(U'7'));
    EXPECT_TRUE(Text::isNumber(U'\u0667'));  // Arabic-Indic seven
    EXPECT_FALSE(Text::isNumber(U'x'));
}

// One byte of 0x80 or more anywhere, in the words of eight bytes read at
// once or in the bytes after them, makes a text not ASCII.
TEST(Text, IsASCIIWhereverTheFirstOtherByteLies) {
    const std::string ascii = "Plain text, 19 byte";
    EXPECT_TRUE(Text::isASCII(ascii));
    EXPECT_TRUE(Text::isASCII(""));
    EXPECT_TRUE(Text::isASCII(std::string(1, '\x7F')));
    for (const char other : {'\x80', '\xC3', '\xFF'}) {
        for (std::size_t at = 0; at < ascii.size(); ++at) {
            SCOPED_TRACE(std::to_string(at) + " of " + std::to_string(ascii.size()));
            std::string text = ascii;
            text[at] = other;
            EXPECT_FALSE(Text::isASCII(text));
            EXPECT_FALSE(Text::isASCII(std::string_view(text).substr(at)));
        }
    }
}

// Random bytes through every helper: no crash, no hang, and the invariants
// that callers rely on (valid output, prefixes on boundaries).
TEST(Text, AnyBytesAreSafe) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::string bytes(rng() % 64, '\0');
        for (char& ch : bytes) ch = static_cast<char>(rng());
        std::string lossy = Text::decodeLossy(bytes);
        ASSERT_TRUE(Text::isValidUTF8(lossy));
        std::size_t n = Text::graphemeCount(bytes);
        EXPECT_LE(Text::graphemePrefixLength(bytes, n / 2), bytes.size());
        EXPECT_EQ(Text::graphemePrefixLength(bytes, n + 1), bytes.size());
        (void)Text::trimmed(bytes);
        (void)Text::lowercased(bytes);
    }
}

TEST(Text, LongLinesAreLinear) {
    std::string line(10 * 1024 * 1024, 'a');
    EXPECT_EQ(Text::graphemeCount(line), line.size());
    EXPECT_EQ(Text::trimmed(line).size(), line.size());
    line[5] = '\xC3';
    EXPECT_EQ(Text::graphemePrefixLength(line, 10), 10u);
}

}  // namespace
}  // namespace quarn
