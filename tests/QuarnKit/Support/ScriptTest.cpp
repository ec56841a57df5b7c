/*
 * Pins the script table, the detection of a text's main script, the recognition of its language
 * and the places where a line may be cut. Detection counts letters by script over a bounded start
 * of the text and answers with a tag from the table, falling back to Latn when nothing counts. The
 * language calls give nullopt for empty text, where detection still gives a tag.
 */
#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Language/SpacelessScripts.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(Script, Tables) {
    ASSERT_EQ(Script::all().size(), 30u);
    EXPECT_EQ(Script::all().front().tag, "Latn");
    EXPECT_EQ(Script::all().back().tag, "Kore");
    EXPECT_EQ(Script::byTag().size(), 30u);
    EXPECT_EQ(Script::spaceless().size(), 9u);
    for (const auto& entry : Script::all()) {
        EXPECT_EQ(Script::nlScript(entry.tag), entry.script) << entry.tag;
    }
    // A tag outside the table gives nullopt, not a default script.
    EXPECT_EQ(Script::nlScript("Hani"), std::nullopt);
    EXPECT_EQ(Script::nlScript("e5"), std::nullopt);
    EXPECT_TRUE(Script::isSpaceless("Kore"));
    EXPECT_FALSE(Script::isSpaceless("Latn"));
    // Tags are compared by case, so callers must pass them exactly as the table spells them.
    EXPECT_FALSE(Script::isSpaceless("kore"));
}

TEST(Script, Detect) {
    // Kana and Han together outrank the count: ten Latin letters lose to one of each, but win ten
    // to one when the Han is gone. The six signs between Z and a would beat the one Cyrillic
    // letter if the test were a plain range from A to z. A tie ignores the order in the text:
    // alpha stands first in the last row, yet Cyrl wins.
    struct Row {
        const char* name;
        std::string text;
        const char* tag;
    } rows[] = {
        {"empty", "", "Latn"},
        {"digits and punctuation", "123 -- 4.5 !?", "Latn"},
        {"emoji only", "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89", "Latn"},
        {"signs U+005B..U+0060 do not count", "[\\]^_` \xD0\x96", "Cyrl"},
        {"Z and a count", "Za \xD0\x96", "Latn"},
        {"simplified chinese", "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC", "Hans"},
        {"traditional chinese is Hans", "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87", "Hans"},
        {"han with one kana", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE", "Jpan"},
        {"english with one kana and one han", "hello world \xE3\x81\x82\xE4\xB8\xAD", "Jpan"},
        {"english with one kana only", "hello world \xE3\x81\x82", "Latn"},
        {"hangul syllables", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "Kore"},
        {"hangul jamo", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", "Kore"},
        {"decomposed accents count the base", "e\xCC\x81\xD0\x96", "Latn"},
        {"thai", "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2", "Thai"},
        {"tie goes to the earlier tag", "ab\xD0\x96\xD0\x96", "Latn"},
        {"tie Cyrl before Grek", "\xCE\xB1\xD0\x96", "Cyrl"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Script::detect(row.text), row.tag);
    }
}

TEST(Script, DetectReadsOnlyTheFirst4000CodePoints) {
    // Read whole, this text would be Cyrl, 5000 letters to 4000; the limit is used up before the
    // first of them. The second text puts the limit between its two Cyrillic letters.
    std::string text(4000, 'a');
    for (int i = 0; i < 5000; ++i) text += "\xD0\x96";
    EXPECT_EQ(Script::detect(text), "Latn");
    EXPECT_EQ(Script::detect(std::string(3999, 'a') + "\xD0\x96\xD0\x96"), "Latn");
}

TEST(Script, Language) {
    EXPECT_EQ(Script::language(""), std::nullopt);
    EXPECT_EQ(Script::language("Der schnelle braune Fuchs springt über den faulen Hund und "
                               "läuft dann weiter in den Wald, wo er sich versteckt."),
              "de");
    EXPECT_EQ(Script::language("Le renard brun rapide saute par-dessus le chien paresseux et "
                               "court ensuite dans la forêt où il se cache."),
              "fr");
    // Region and script subtags never come back.
    auto zh = Script::language("\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87\xE7\x9A\x84"
                               "\xE6\x96\x87\xE7\xAB\xA0\xE5\x85\xA7\xE5\xAE\xB9\xE5\xBE\x88"
                               "\xE9\x95\xB7\xE8\x80\x8C\xE4\xB8\x94\xE6\x9C\x89\xE8\xB6\xA3");
    ASSERT_TRUE(zh.has_value());
    EXPECT_EQ(zh->find('-'), std::string::npos);
}

TEST(Script, LanguageHypothesis) {
    const std::string german =
        "Die Rechnung wurde am Montag verschickt und sollte innerhalb von vierzehn Tagen "
        "bezahlt werden. Bitte überweisen Sie den Betrag auf das angegebene Konto und geben "
        "Sie dabei die Rechnungsnummer an, damit wir die Zahlung zuordnen können.";
    const std::string french =
        "La facture a été envoyée lundi et doit être payée dans un délai de quatorze jours. "
        "Veuillez virer le montant sur le compte indiqué en mentionnant le numéro de la "
        "facture, afin que nous puissions attribuer le paiement correctement.";
    for (const auto& [text, code] : {std::pair{german, "de"}, std::pair{french, "fr"}}) {
        auto h = Script::languageHypothesis(text);
        ASSERT_TRUE(h.has_value()) << code;
        EXPECT_EQ(h->code, code);
        EXPECT_GE(h->confidence, 0.65);
        EXPECT_LE(h->confidence, 1.0);
    }
    EXPECT_EQ(Script::languageHypothesis(""), std::nullopt);
}

TEST(Script, InvalidBytesNeverReachTheRecognizerRaw) {
    // FF and FE never occur in UTF-8, ED A0 80 is an encoded surrogate, and the tail is 5000 lead
    // bytes with nothing to follow them. The two language calls have no expected answer, they just
    // have to return; detection must still find the Latin letters.
    std::string bytes = "Das ist ein Text \xFF\xFE\xED\xA0\x80 mit kaputten Bytes";
    bytes += std::string(5000, '\xC3');
    (void)Script::language(bytes);
    (void)Script::languageHypothesis(bytes);
    EXPECT_EQ(Script::detect(bytes), "Latn");
}

// A line is cut at white space, or beside a character of a script written
// with no spaces at all; never inside a word of letters, nor inside Korean
// words, which spaces set apart.
TEST(SpacelessScripts, WhereALineMayBeCut) {
    struct Row {
        char32_t before, after;
        bool cut;
    };
    // One side is enough: 'n' before U+306F may be cut, and so may U+3002 before 'x'. The Hangul
    // row is false although Script::isSpaceless("Kore") is true, so that test cannot stand in for
    // this one.
    for (const Row& row : {Row{U'a', U'b', false}, Row{U'a', U',', false}, Row{U'a', U' ', true}, Row{U'\t', U'a', true},
                           Row{U'\u56f3', U'\u66f8', true}, Row{U'n', U'\u306f', true}, Row{U'\u3002', U'x', true},
                           Row{U'\uD55C', U'\uAD6D', false}, Row{U'\u0E01', U'\u0E32', true}, Row{U'1', U'2', false}}) {
        SCOPED_TRACE(static_cast<std::uint32_t>(row.before));
        EXPECT_EQ(SpacelessScripts::mayCutBetween(row.before, row.after), row.cut);
    }
}

}  // namespace
}  // namespace quarn
