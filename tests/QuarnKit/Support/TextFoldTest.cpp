#include "QuarnKit/Support/Language/TextFold.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(TextFold, RemovesCaseDiacriticsAndWidth) {
    struct Row {
        const char* name;
        std::string text;
        std::string folded;
    } rows[] = {
        {"ascii", "Hello WORLD", "hello world"},
        {"accents", "\xC3\x89t\xC3\xA9 CAF\xC3\x89", "ete cafe"},
        {"decomposed accent", "e\xCC\x81", "e"},
        {"umlaut", "\xC3\x9C" "ber", "uber"},
        {"sharp s", "Stra\xC3\x9F" "e", "strasse"},
        {"greek tonos", "\xCE\xAC", "\xCE\xB1"},
        {"cyrillic yo", "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0", "\xD0\xB5\xD0\xBB\xD0\xBA\xD0\xB0"},
        {"full-width latin", "\xEF\xBC\xA1\xEF\xBD\x82", "ab"},
        {"ideographic space", "a\xE3\x80\x80" "b", "a b"},
        {"half-width katakana with voicing", "\xEF\xBD\xB6\xEF\xBE\x9E", "\xE3\x82\xAC"},
        {"ligature kept", "\xEF\xAC\x81", "fi"},
        {"superscript kept", "x\xC2\xB2", "x\xC2\xB2"},
        {"hangul recomposes", "\xED\x95\x9C", "\xED\x95\x9C"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TextFold::fold(row.text), row.folded);
    }
}

// Dropping every non-spacing mark would merge distinct words in these scripts.
TEST(TextFold, KeepsMarksThatMakeWordsDistinct) {
    const std::string kept[] = {
        "\xE3\x81\x8C",                          // が (ka + voicing mark)
        "\xE0\xA4\x95\xE0\xA4\xBF",              // कि (vowel sign i)
        "\xE0\xA4\x95\xE0\xA5\x8D",              // क् (virama)
        "\xE0\xB8\x81\xE0\xB9\x88",              // ก่ (Thai tone mark)
        "\xE0\xB8\x81\xE0\xB8\xB4",              // กิ (Thai vowel)
    };
    for (const std::string& word : kept) {
        SCOPED_TRACE(word);
        EXPECT_EQ(TextFold::fold(word), word);
    }
    EXPECT_NE(TextFold::fold("\xE3\x81\x8C"), TextFold::fold("\xE3\x81\x8B"));  // が vs か
}

TEST(TextFold, MixedTextAcrossRunBoundaries) {
    std::string longAscii(200, 'A');
    std::string text = "Caf\xC3\xA9 " + longAscii + " \xD0\x9C\xD0\x98\xD0\xA0 e\xCC\x81";
    std::string expected = "cafe " + std::string(200, 'a') + " \xD0\xBC\xD0\xB8\xD1\x80 e";
    EXPECT_EQ(TextFold::fold(text), expected);
    // The ASCII letter before a mark folds with it, at either end of a stretch.
    EXPECT_EQ(TextFold::fold("ABCE\xCC\x81"), "abce");
    EXPECT_EQ(TextFold::fold("E\xCC\x81" + longAscii + "\xEF\xBC\xA1"), "e" + std::string(200, 'a') + "a");
    EXPECT_EQ(TextFold::fold("\xC3\x89Z"), "ez");
    EXPECT_EQ(TextFold::fold("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(TextFold::fold(""), "");
}

// The search reads ASCII passages on their bytes and lower-cases them in
// place of folding: that must be what folding them gives.
TEST(TextFold, ASCIIFoldsToItsLowerCase) {
    std::string every;
    for (int c = 0; c < 128; ++c) every += static_cast<char>(c);
    const std::string texts[] = {every, "Hello WORLD\r\n42_x-Y", std::string(300, 'Q') + " Zz"};
    for (const std::string& text : texts) {
        std::string lower = text;
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        EXPECT_EQ(TextFold::fold(text), lower);
    }
}

}  // namespace
}  // namespace quarn
