/*
 * Checks the tagger that finds proper names in text and sorts them into people, places and
 * organisations. It reports each name through a callback as a range in the text, and the
 * callback's return value decides whether it goes on. The helpers collect those ranges as strings,
 * so one test can look at where names begin and end, another at their types, and the last at
 * stopping early. The language matters, because capitals mean less in German than in English.
 */
#include "Platform/NameTagger/NameTagger.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quarn {
namespace {

using NameTagger::NameType;

struct Found {
    std::string text;
    NameType type;
    // Lets whole vectors of results be compared, so a surplus, missing or misplaced name fails the
    // check.
    bool operator==(const Found&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Found.
// Without it a failure would show the raw bytes of the object.
void PrintTo(const Found& f, std::ostream* os) { *os << '"' << f.text << "\" type " << static_cast<int>(f.type); }

std::vector<Found> names(const std::string& text, const std::string& language = "en") {
    std::vector<Found> out;
    NameTagger::enumerateNames(text, language, [&](const NameTagger::Name& n) {
        // The range is half open and counts bytes, not characters, so it can cut the UTF-8 string
        // directly.
        out.push_back({text.substr(n.begin, n.end - n.begin), n.type});
        // True asks for the next name; returning false here would leave just the first.
        return true;
    });
    return out;
}

std::vector<std::string> texts(const std::string& text, const std::string& language = "en") {
    std::vector<std::string> out;
    for (const Found& f : names(text, language)) out.push_back(f.text);
    return out;
}

// A capital at the start of a sentence or line proves little, so a lone word there is dropped
// while a run of two is kept. That is why "Berlin, Paris" gives only the second: the comma ends
// the run, and the first word stands alone at the start. In German, where nouns are capitalised, a
// single word counts only after a title such as Frau.
TEST(NameTagger, FindsNamesNotCapitalisedWords) {
    struct Row {
        const char* name;
        // Where a letter from a to f follows a hex escape, the literal must be split, as in the
        // German nouns row. Otherwise the escape would swallow the letters after it.
        std::string text;
        std::string language;
        // Titles and leading stop words are left out of the expected name, while joining words
        // inside a run, such as "of" or "van", stay in. An ill-formed byte splits a run into two
        // names but does not end the search.
        std::vector<std::string> names;
    } rows[] = {
        {"two words", "Yesterday we met Anna Schmidt at noon.", "en", {"Anna Schmidt"}},
        {"sentence start run", "Anna Schmidt called.", "en", {"Anna Schmidt"}},
        {"particles", "A sonata by Ludwig van Beethoven and Charles de Gaulle.", "en",
         {"Ludwig van Beethoven", "Charles de Gaulle"}},
        {"initial", "He quoted John F. Kennedy often.", "en", {"John F. Kennedy"}},
        {"hyphen", "Ask Jean-Luc Picard.", "en", {"Jean-Luc Picard"}},
        {"after a title", "Dear Mr. Smith, thanks.", "en", {"Smith"}},
        {"german title", "Sehr geehrte Frau M\xC3\xBCller,", "de", {"M\xC3\xBCller"}},
        {"french title", "Bonjour M. Dupont et Mme Martin.", "fr", {"Dupont", "Martin"}},
        {"single word mid sentence", "Tomorrow we fly with Lufthansa again.", "en", {"Lufthansa"}},
        {"sentence-initial word alone", "Invoices are due. Payment follows.", "en", {}},
        {"stop words at the start", "The Acme Corporation is here.", "en", {"Acme Corporation"}},
        {"months and weekdays", "On Monday, March 4 we met on Friday.", "en", {}},
        {"capitals are headings", "INVOICE TOTAL DUE\nQUARTERLY REPORT", "en", {}},
        {"capitals within a run", "Sold by ACME Corporation today.", "en", {"ACME Corporation"}},
        {"connector of", "The Bank of America and the Board of Directors agreed.", "en",
         {"Bank of America", "Board of Directors"}},
        {"ampersand", "Ask Procter & Gamble now. Anna &\nPeter", "en", {"Procter & Gamble"}},
        {"dative title", "Herrn\nDr. Thomas Weber", "de", {"Thomas Weber"}},
        {"no run across a line break", "Anna\nSchmidt", "en", {}},
        {"no run across a comma", "Berlin, Paris", "en", {"Paris"}},
        {"german nouns", "Die Rechnung \xC3\xBC" "ber den Betrag", "de", {}},
        {"german single word never", "Wir haben mit Siemens gesprochen.", "de", {}},
        {"german two words", "Wir haben mit Deutsche Bahn gesprochen.", "de", {"Deutsche Bahn"}},
        {"digits are no names", "Model X5 arrives. Series 7 follows.", "en", {}},
        {"uncased script", "\xD8\xB9\xD9\x82\xD8\xAF \xD8\xA8\xD9\x8A\xD8\xB9", "ar", {}},
        {"empty", "", "en", {}},
        {"ill-formed bytes", "met Anna \xFF Schmidt", "en", {"Anna", "Schmidt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(texts(row.text, row.language), row.names);
    }
}

TEST(NameTagger, Types) {
    EXPECT_EQ(names("We bought it from Acme GmbH last year."),
              (std::vector<Found>{{"Acme GmbH", NameType::organizationName}}));
    // The ampersand joins the words around it into one name, but "and" separates the two
    // companies. ACME LLC is found although both its words are all capitals.
    EXPECT_EQ(names("Sold by M\xC3\xBCller & S\xC3\xB6hne GmbH and ACME LLC."),
              (std::vector<Found>{{"M\xC3\xBCller & S\xC3\xB6hne GmbH", NameType::organizationName},
                                  {"ACME LLC", NameType::organizationName}}));
    // A comma normally ends a run, but not before a legal form like Inc. The full stop after it
    // stays outside the name.
    EXPECT_EQ(names("Sent by Widget Works, Inc. today."),
              (std::vector<Found>{{"Widget Works, Inc", NameType::organizationName}}));
    EXPECT_EQ(names("She lives in New York now."), (std::vector<Found>{{"New York", NameType::placeName}}));
    EXPECT_EQ(names("Wir fahren nach Bad Homburg.", "de"), (std::vector<Found>{{"Bad Homburg", NameType::placeName}}));
    EXPECT_EQ(names("Call Anna Schmidt."), (std::vector<Found>{{"Anna Schmidt", NameType::personalName}}));
}

TEST(NameTagger, StopsWhenAsked) {
    int calls = 0;
    NameTagger::enumerateNames("Anna Schmidt, Peter Meier and Carl Jung.", "en", [&](const NameTagger::Name&) {
        ++calls;
        // The text holds three names, so a count of one shows that false ends the search at once.
        return false;
    });
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quarn
