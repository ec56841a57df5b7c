/*
 * Pins down the facts that Enricher::heuristics derives from a text and a file name alone, with no
 * model or enricher object involved. One call fills title, summary, entities and document type,
 * and each table looks at one of these fields. Each field has its own rule about how much of the
 * text counts, so many rows sit right at a limit. Lengths are counted in user-perceived
 * characters, not bytes.
 */
#include "QuarnKit/Pipeline/Enricher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

using namespace std::string_literals;
using Entities = std::vector<std::string>;

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(EnricherHeuristics, Title) {
    // Thirteen pieces of ten characters make 130. Dropping the last blank and adding a full stop
    // keeps it at 130, so trimming cannot bring the line under the limit of 120 for a title.
    const std::string paragraph130 = repeated("abcdefghi ", 13).substr(0, 129) + ".";
    struct Row {
        const char* name;
        std::string text;
        std::string filename;
        // The title is the first line that has 4 to 120 characters once trimmed and with its
        // blanks collapsed. If no line qualifies, the file name without its last extension takes
        // its place, so "archive.tar.gz" becomes "archive.tar".
        std::string title;
    } rows[] = {
        {"first qualifying line", "Abc\nQuarterly!\nmore", "x.txt", "Quarterly!"},
        {"four characters suffice", "Memo\nbody", "x.txt", "Memo"},
        {"120 characters at most", repeated("a", 121) + "\n" + repeated("b", 120), "x.txt", repeated("b", 120)},
        {"one long paragraph", paragraph130, "Q3 results.pdf", "Q3 results"},
        {"characters, not bytes", "\xC3\xA9t\xC3\xA9\n\xC3\xA9t\xC3\xA9s", "x.txt", "\xC3\xA9t\xC3\xA9s"},
        {"blanks become single spaces", "  Annual \t\t report   2024 \nbody", "x.txt", "Annual report 2024"},
        {"line of blanks skipped", "ab\n \t \nTitle here", "x.txt", "Title here"},
        {"no-break spaces trimmed", "\xC2\xA0Title\xC2\xA0\nbody", "x.txt", "Title"},
        {"CR LF does not split", "Hi\r\nThere", "x.txt", "Hi\r\nThere"},
        {"CR LF text is one long line", repeated("word word\r\n", 13), "notes.md", "notes"},
        {"empty text", "", "archive.tar.gz", "archive.tar"},
        {"file name without extension", "ab", "README", "README"},
    };
    // CR LF counts as one character and is not a line break here. "Hi\r\nThere" is thus a single
    // line of 8 characters, and 13 rounds of "word word\r\n" make one line far beyond 120, which
    // leads to the file name.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Enricher::heuristics(row.text, row.filename).title, row.title);
    }
}

TEST(EnricherHeuristics, Summary) {
    // The s suffix is needed because the text begins with a NUL: built from a plain literal, the
    // string would end there and be empty.
    std::string text = "\0 Head\n\n\n\n\nBody   text\t\tand more  "s + repeated("x", 300);
    std::string summary = Enricher::heuristics(text, "a.txt").summary;
    // The summary is cut to 200 characters after clean-up, not before. The cleaned opening up to
    // "more " takes 25 of them, which leaves 175 for the x's. Runs of newlines shrink to two, runs
    // of blanks to one space.
    EXPECT_EQ(summary, "Head\n\nBody text and more " + repeated("x", 200 - 25));
    // "café " is 5 characters, so 195 more fit. The result is 396 bytes long, which a limit
    // counted in bytes would have cut much earlier.
    EXPECT_EQ(Enricher::heuristics("caf\xC3\xA9 " + repeated("\xC3\xA9", 300), "a.txt").summary,
              "caf\xC3\xA9 " + repeated("\xC3\xA9", 195));
}

// Blanks and NULs condense to nothing, but the facts are still complete: the file name supplies
// the title and the type falls back to "other".
TEST(EnricherHeuristics, EmptyText) {
    DocumentFacts facts = Enricher::heuristics(" \n\t\0 "s, "Q3 results.pdf");
    EXPECT_EQ(facts, (DocumentFacts{"Q3 results", "other", "", {}}));
}

TEST(EnricherHeuristics, Entities) {
    struct Row {
        const char* name;
        std::string text;
        // The order is by kind, not by position in the text: at most six names, then two dates,
        // then three amounts. Dates come out in ISO form, with the day read first, so "1.2.2024"
        // becomes 2024-02-01. Amounts keep their spelling.
        Entities entities;
    } rows[] = {
        {"six of seven names, then dates and amounts",
         "Meeting notes\nPresent were Anna Schmidt, Peter Meier, Carl Jung, Maria Rossi, Jean Dupont, "
         "Olga Petrova and Hans Berger. The meeting took place on 2024-03-05 and ended on "
         "6 March 2024. The budget is EUR 1.250,00 and $ 300 in cash.",
         {"Anna Schmidt", "Peter Meier", "Carl Jung", "Maria Rossi", "Jean Dupont", "Olga Petrova", "2024-03-05",
          "2024-03-06", "EUR 1.250,00", "$ 300"}},
        {"a name once", "Notes\nwe met Anna Schmidt; later Anna Schmidt left.", {"Anna Schmidt"}},
        {"same day twice, third date unread",
         "Dates\nsigned 2024-03-05, that is 5 March 2024, valid until 2025-01-01.", {"2024-03-05"}},
        {"two dates at most", "Dates\n1.2.2024, 2.2.2024 and 3.2.2024", {"2024-02-01", "2024-02-02"}},
        {"total in euros", "Amount due\nTotal: EUR 1.250,00", {"EUR 1.250,00"}},
        {"currency after the number", "Amount due\nsum 99,90 \xE2\x82\xAC today", {"99,90 \xE2\x82\xAC"}},
        {"one digit is too few", "Amount due\ntip $ 5 only", {}},
        {"the whole run before the currency", "Amount due\nref 2024.17,5 USD", {"2024.17,5 USD"}},
        {"a long run of digits is no amount", "Numbers\n" + repeated("7", 3000) + " and 12", {}},
        {"three amounts at most", "Prices\n\xC2\xA3" "10 and \xC2\xA3" "20 and \xC2\xA3" "30 and \xC2\xA3" "40",
         {"\xC2\xA3" "10", "\xC2\xA3" "20", "\xC2\xA3" "30"}},
        {"repeated amount once", "Prices\nCHF 12.50 and again CHF 12.50", {"CHF 12.50"}},
        {"german nouns are no names",
         "Zahlungserinnerung\nDie Rechnung \xC3\xBC" "ber den Betrag ist noch offen. Bitte zahlen Sie bald.",
         {}},
    };
    // The limit on dates applies before duplicates go. In the "same day twice" row both readings
    // give 2024-03-05 and use up the two places, so 2025-01-01 is not reached and one date
    // remains. An amount needs a currency next to it and more than one digit, and takes the whole
    // run of digits, dots and commas.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Enricher::heuristics(row.text, "a.txt").entities, row.entities);
    }
}

TEST(EnricherHeuristics, EntitiesComeFromTheFirst4000Characters) {
    // The filler ends at character 4006, six for "Notes\n" plus 800 times five, so the name, date
    // and amount all lie beyond the limit.
    std::string text = "Notes\n" + repeated("word ", 800) + "met Anna Schmidt on 2024-03-05 for EUR 99,00";
    EXPECT_EQ(Enricher::heuristics(text, "a.txt").entities, Entities{});
    // Here the filler ends at 3906 and the name at 3922, inside the limit.
    std::string inside = "Notes\n" + repeated("word ", 780) + "met Anna Schmidt";
    EXPECT_EQ(Enricher::heuristics(inside, "a.txt").entities, Entities{"Anna Schmidt"});
}

TEST(EnricherHeuristics, DocumentType) {
    struct Row {
        const char* name;
        std::string text;
        // When several keywords occur, the order of the types decides, not the position in the
        // text: invoice wins over receipt, and report over letter.
        const char* type;
    } rows[] = {
        {"english invoice", "INVOICE No. 2024-17", "invoice"},
        {"invoice beats receipt", "This receipt belongs to the invoice below.", "invoice"},
        {"letter after earlier rows", "Dear Ms Smith,\nplease find the report attached.", "report"},
        {"letter", "Dear Ms Smith,\nthank you for your visit.", "letter"},
        {"dear needs its space", "Dearest friends, hello.", "other"},
        {"german capitals", "RECHNUNG Nr. 17", "invoice"},
        {"german", "Rechnung Nr. 17", "invoice"},
        {"substring", "A reportage from Kyiv", "report"},
        {"folded accent in the text", "Sz\xC3\xA1mla sz\xC3\xA1ma: 42", "invoice"},
        {"accented keyword", "Relev\xC3\xA9 de compte", "statement"},
        {"french letter", "Madame, Monsieur,", "letter"},
        {"spanish contract", "CONTRATO de arrendamiento", "contract"},
        {"cyrillic invoice", "\xD0\xA1\xD1\x87\xD0\xB5\xD1\x82 \xE2\x84\x96 5", "invoice"},
        {"greek invoice", "\xCE\xA4\xCE\xB9\xCE\xBC\xCE\xBF\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xB9\xCE\xBF", "invoice"},
        {"japanese invoice", "\xE8\xAB\x8B\xE6\xB1\x82\xE6\x9B\xB8", "invoice"},
        {"chinese receipt", "\xE6\x94\xB6\xE6\x8D\xAE", "receipt"},
        {"korean manual", "\xEC\x82\xAC\xEC\x9A\xA9 \xEC\x84\xA4\xEB\xAA\x85\xEC\x84\x9C", "manual"},
        {"thai invoice", "\xE0\xB9\x83\xE0\xB8\x9A\xE0\xB9\x81\xE0\xB8\x88\xE0\xB9\x89\xE0\xB8\x87\xE0\xB8\xAB"
                         "\xE0\xB8\x99\xE0\xB8\xB5\xE0\xB9\x89", "invoice"},
        {"thai letter", "\xE0\xB9\x80\xE0\xB8\xA3\xE0\xB8\xB5\xE0\xB8\xA2\xE0\xB8\x99 \xE0\xB8\x84\xE0\xB8\xB8"
                        "\xE0\xB8\x93", "letter"},
        {"hindi contract", "\xE0\xA4\x85\xE0\xA4\xA8\xE0\xA5\x81\xE0\xA4\xAC\xE0\xA4\x82\xE0\xA4\xA7 \xE0\xA4"
                           "\xAA\xE0\xA4\xA4\xE0\xA5\x8D\xE0\xA4\xB0", "contract"},
        {"arabic report", "\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1", "report"},
        // The fold turns й into и and a final sigma into σ: the keywords are
        // folded too, or these would never match.
        {"russian letter", "\xD0\xA3\xD0\xB2\xD0\xB0\xD0\xB6\xD0\xB0\xD0\xB5\xD0\xBC\xD1\x8B\xD0\xB9 "
                           "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD!", "letter"},
        {"greek statement", "\xCE\x9A\xCE\xB9\xCE\xBD\xCE\xAE\xCF\x83\xCE\xB5\xCE\xB9\xCF\x82", "statement"},
        {"nothing known", "Shopping list: milk, eggs", "other"},
        {"keyword after 1500 characters", repeated("x", 1500) + " invoice", "other"},
        {"keyword within 1500 characters", repeated("x", 1492) + " invoice", "invoice"},
    };
    // Keywords match as case-folded substrings, so "reportage" counts as a report, while "Dearest"
    // fails because that keyword includes a space. The last two rows frame the window: 1492
    // characters plus the 8 of " invoice" end exactly at 1500, whereas after 1500 characters the
    // word is out of reach.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Enricher::heuristics(row.text, "a.txt").docType, row.type);
    }
}

}  // namespace
}  // namespace quarn
