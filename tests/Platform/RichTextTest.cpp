/*
 * Feeds RTF source to RichText::plainText and compares the UTF-8 text that comes back. The tables
 * cover control words, skipped groups, Unicode escapes and the code pages that turn escaped bytes
 * into characters. The remaining tests cover limits and damage: an output bound, a nesting limit,
 * truncated input and random bytes. Input that isn't RTF or nests too deeply gives nullopt, while
 * other damage still gives the text that could be read.
 */
#include "Platform/RichText/RichText.hpp"

#include <gtest/gtest.h>

#include <random>

namespace quarn {
namespace {

// Wraps a body in a header whose font names, colours, styles, generator and title must not reach
// the text, so each row that uses it also checks that they are skipped. The space after \fs24 ends
// that control word and is not part of the body. The code page is 1252, which the rows with \'hh
// bytes rely on.
std::string doc(const std::string& body) {
    return R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\froman Times New Roman;}{\f1 Symbol;}})"
           R"({\colortbl;\red255\green0\blue0;}{\stylesheet{\s0 Normal;}}{\*\generator Writer 1.0;})"
           R"({\info{\title Secret title}{\author Someone}}\f0\fs24 )" +
           body + "}";
}

TEST(RichText, ReadsTheBodyWithBreaksAndSpecials) {
    struct Row {
        const char* name;
        std::string body;
        std::string text;
    };
    const Row rows[] = {
        {"paragraphs", R"(Hello\par World\line again)", "Hello\nWorld\nagain"},
        {"raw line breaks", "one\r\ntwo\nthree", "onetwothree"},
        {"control word delimiters", R"({\b bold}\b0  two spaces)", "bold two spaces"},
        {"tabs and cells", R"(a\tab b\cell c\row)", "a\tb\tc\n"},
        {"specials", R"(\emdash\endash\bullet\lquote x\rquote\ldblquote y\rdblquote)",
         "\xE2\x80\x94\xE2\x80\x93\xE2\x80\xA2\xE2\x80\x98x\xE2\x80\x99\xE2\x80\x9Cy\xE2\x80\x9D"},
        {"control symbols", R"(\\ \{ \} a\~b c\_d e\-f)", "\\ { } a\xC2\xA0" "b c\xE2\x80\x91" "d ef"},
        {"escaped line break", "a\\\nb", "a\nb"},
        {"code page bytes", R"(caf\'e9 \'93q\'94)", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D"},
        {"unicode with fallback", R"(\u8212?\u252 x)", "\xE2\x80\x94\xC3\xBC"},
        {"wider fallback", R"({\uc2\u8364 EUx}y)", "\xE2\x82\xAC" "xy"},
        {"no fallback", R"({\uc0\u8364 x})", "\xE2\x82\xAC" "x"},
        {"hex fallback", R"(\u8364\'80z)", "\xE2\x82\xAC" "z"},
        {"surrogate pair", R"(\u-10179?\u-8704?)", "\xF0\x9F\x98\x80"},
        {"lone surrogate", R"(\u-10179?x)", "\xEF\xBF\xBDx"},
        {"skipped destinations", R"({\*\unknown hidden}{\pict\pngblip 89504e47}{\object x}{\header h}{\footer f}ok)", "ok"},
        {"fields", R"({\field{\*\fldinst HYPERLINK "http://x"}{\fldrslt link}})", "link"},
        {"binary data", R"({\*\blip\bin6 }{ab\par}after)", "after"},
        {"binary in the body", R"(x\bin2 {}\par y)", "x\ny"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RichText::plainText(doc(row.body)), row.text);
    }
}

TEST(RichText, DecodesBytesThroughTheDocumentCodePage) {
    EXPECT_EQ(RichText::plainText(R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})"),
              "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    // In this code page two bytes make one character, so four escapes give two characters.
    EXPECT_EQ(RichText::plainText(R"({\rtf1\ansi\ansicpg932 \'82\'a0\'82\'a2})"), "\xE3\x81\x82\xE3\x81\x84");
    // \mac selects Mac Roman, where byte 8E is é; in Windows-1252 the same byte is Ž.
    EXPECT_EQ(RichText::plainText(R"({\rtf1\mac \'8e})"), "\xC3\xA9");
    EXPECT_EQ(RichText::plainText(R"({\rtf1\ansi\ansicpg99999 \'e9})"), "\xC3\xA9");  // unknown: Windows-1252
    // A raw byte above 127 is decoded like an escaped one, here without any character set named in
    // the header.
    EXPECT_EQ(RichText::plainText("{\\rtf1 raw caf\xE9}"), "raw caf\xC3\xA9");
}

// Each font's \fcharset decides the code page of the \'hh bytes written in
// it; two-byte code pages pair a lead byte with the next byte, escaped or not.
TEST(RichText, DecodesBytesThroughTheCodePageOfTheirFont) {
    struct Row {
        const char* name;
        std::string rtf;
        std::string text;
    };
    const Row rows[] = {
        {"Central European", R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\froman\fcharset238 Times CE;}}\f0 \'c8l\'e1nek})",
         "\xC4\x8Cl\xC3\xA1nek"},  // Článek
        {"Japanese without \\ansicpg, trail byte as a letter",
         R"({\rtf1\ansi\deff0{\fonttbl{\f0\fnil\fcharset128 MS Mincho;}}\f0 \'8c\'c3\'8f\'91\'93X})",
         "\xE5\x8F\xA4\xE6\x9B\xB8\xE5\xBA\x97"},  // 古書店
        {"Japanese, trail byte as a control symbol",
         R"({\rtf1\ansi{\fonttbl{\f0\fcharset128 Gothic;}}\f0 \'95\\ \'93\'58})", "\xE8\xA1\xA8 \xE5\xBA\x97"},  // 表 店
        {"two fonts mixed, groups restore the font",
         R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0\fswiss\fcharset0 Arial;}{\f1\fnil\fcharset204 Arial Cyr;}})"
         R"(\f0 caf\'e9 {\f1 \'cf\'f0\'e8\'e2\'e5\'f2} \'e9})",
         "caf\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xC3\xA9"},  // café Привет é
        {"a font switch between two bytes",
         R"({\rtf1\ansi{\fonttbl{\f0\fcharset161 Greek;}{\f1\fcharset177 Hebrew;}}\f0\'e1\f1\'e0})",
         "\xCE\xB1\xD7\x90"},  // αא
        {"font table without groups, Chinese",
         R"({\rtf1\ansi\ansicpg1252{\fonttbl\f0\fswiss\fcharset0 Helvetica;\f1\fnil\fcharset134 STSong;}\f1 \'d6\'d0\'ce\'c4})",
         "\xE4\xB8\xAD\xE6\x96\x87"},  // 中文
        {"\\deff names the font of text in none", R"({\rtf1\ansi\deff1{\fonttbl{\f0 A;}{\f1\fcharset238 B;}}\'e8})",
         "\xC4\x8D"},  // č
        {"Mac Roman", R"({\rtf1\ansi{\fonttbl{\f0\fcharset77 Geneva;}}\f0 caf\'8e})", "caf\xC3\xA9"},
        {"symbol and unknown sets take the document's code page",
         R"({\rtf1\ansi\ansicpg1251{\fonttbl{\f0\fcharset2 Symbol;}{\f1\fcharset99 Odd;}}\f0\'cf\f1\'cf\f7\'cf})",
         "\xD0\x9F\xD0\x9F\xD0\x9F"},
        {"\\uN is unchanged", R"({\rtf1\ansi{\fonttbl{\f0\fcharset128 Gothic;}}\f0\uc2\u21476\'8c\'c3!})",
         "\xE5\x8F\xA4!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RichText::plainText(row.rtf), row.text);
    }
}

// Reading stops at the bound, cut on a character boundary.
TEST(RichText, StopsAtTheByteBound) {
    // The bound counts bytes of the UTF-8 result, not of the RTF source: the header alone is far
    // longer than 3 or 4 bytes and uses up none of it.
    const std::string rtf = doc(R"(ab\u269?cdef\par more text that is never read)");
    EXPECT_EQ(RichText::plainText(rtf, 3), "ab");  // "č" is two bytes
    EXPECT_EQ(RichText::plainText(rtf, 4), "ab\xC4\x8D");
    EXPECT_EQ(RichText::plainText(rtf, 1000), "ab\xC4\x8D" "cdef\nmore text that is never read");
}

// nullopt means that the input was not accepted, which differs from an accepted document with no
// text. White space may come before the opening brace, but other text may not.
TEST(RichText, TheParseFailsOnlyForNonRTFOrRunawayNesting) {
    EXPECT_EQ(RichText::plainText("Hello"), std::nullopt);
    EXPECT_EQ(RichText::plainText(""), std::nullopt);
    EXPECT_EQ(RichText::plainText("{\\rt"), std::nullopt);
    EXPECT_EQ(RichText::plainText("x{\\rtf1 a}"), std::nullopt);
    EXPECT_EQ(RichText::plainText(" \r\n{\\rtf1 leading space}"), "leading space");
    // The document's own group is the first level, so kMaxDepth more braces go one past the limit,
    // and kMaxDepth - 1 more just reach it. The groups are never closed, which by itself is no
    // failure.
    const std::string deep = "{\\rtf1 " + std::string(RichText::kMaxDepth, '{') + "x";
    EXPECT_EQ(RichText::plainText(deep), std::nullopt);
    const std::string fine = "{\\rtf1 " + std::string(RichText::kMaxDepth - 1, '{') + "x";
    EXPECT_EQ(RichText::plainText(fine), "x");
}

TEST(RichText, ReadsWhatThereIsOfDamagedDocuments) {
    EXPECT_EQ(RichText::plainText("{\\rtf1 Hello wor"), "Hello wor");
    EXPECT_EQ(RichText::plainText("{\\rtf1 done}trailing text"), "done");
    // The input ends after one hex digit, so the digit is kept as plain text.
    EXPECT_EQ(RichText::plainText("{\\rtf1 a\\'4"), "a4");  // a bad escape is dropped
    EXPECT_EQ(RichText::plainText("{\\rtf1 a\\"), "a");
    EXPECT_EQ(RichText::plainText("{\\rtf1 a\\u"), "a");
    // A zero character adds nothing to the text, yet its fallback "?" is still skipped.
    EXPECT_EQ(RichText::plainText("{\\rtf1 a\\u0 ?b}"), "ab");
    // The count is more than 32 bits can hold and reaches past the end, so the rest of the input
    // is taken as binary data.
    EXPECT_EQ(RichText::plainText("{\\rtf1 a\\bin999999999999999 b}"), "a");
    // Long runs of plain text are kept whole, while an unknown control word of 100 letters is
    // dropped along with the space that ends it.
    EXPECT_EQ(RichText::plainText("{\\rtf1 " + std::string(100, 'x') + "verylongcontrolword\\" +
                                  std::string(100, 'q') + " after}"),
              std::string(100, 'x') + "verylongcontrolwordafter");
}

TEST(RichText, SurvivesRandomBytes) {
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // input comes back on every run.
    std::mt19937 rng(7);
    const std::string alphabet = "{}\\'*uc0123456789abcdefpar bin-?\xE9\n";
    for (int i = 0; i < 2000; ++i) {
        // The valid opening gets the random part past the signature check and into the parser.
        // Results are ignored, so only a crash, a hang or an escaping exception fails the test.
        std::string input = "{\\rtf1 ";
        const int length = static_cast<int>(rng() % 200);
        for (int j = 0; j < length; ++j) input += alphabet[rng() % alphabet.size()];
        (void)RichText::plainText(input);
    }
}

}  // namespace
}  // namespace quarn
