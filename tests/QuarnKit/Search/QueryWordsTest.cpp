/*
 * Checks how a query's words are sorted into content and grammar. functionWords reads the raw text
 * and gives a set, while split also takes the query's tokens and deals those out into the two
 * lists, in the order they came.
 */
#include "QuarnKit/Search/QueryWords.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using Strings = std::vector<std::string>;
using Set = std::unordered_set<std::string>;

TEST(QueryWords, FunctionWords) {
    EXPECT_TRUE(QueryWords::functionWords("a").empty());
    EXPECT_TRUE(QueryWords::functionWords("    ").empty());
    EXPECT_EQ(QueryWords::functionWords("notes from the meeting"), (Set{"from", "the"}));
    EXPECT_EQ(QueryWords::functionWords("The budget"), (Set{"the"}));
    // The set holds folded words: "für" comes back as "fur", just as "The" above comes back as
    // "the".
    EXPECT_EQ(QueryWords::functionWords("die Rechnung für den Kunden im März"), (Set{"die", "fur", "den", "im"}));
    EXPECT_EQ(QueryWords::functionWords("la facture de l'électricité pour janvier"),
              (Set{"la", "de", "pour"}));  // "l'électricité" is one word
    EXPECT_TRUE(QueryWords::functionWords("quarterly revenue report").empty());
}

TEST(QueryWords, Split) {
    EXPECT_EQ(QueryWords::split({"report"}, "the report").content, (Strings{"report"}));
    auto meeting = QueryWords::split({"notes", "from", "the", "meeting"}, "notes from the meeting");
    EXPECT_EQ(meeting.content, (Strings{"notes", "meeting"}));
    EXPECT_EQ(meeting.grammar, (Strings{"from", "the"}));
    // A query made only of function words keeps them as content, so there is still something to
    // search for.
    auto grammarOnly = QueryWords::split({"of", "the"}, "of the");
    EXPECT_EQ(grammarOnly.content, (Strings{"of", "the"}));
    EXPECT_TRUE(grammarOnly.grammar.empty());
    EXPECT_TRUE(QueryWords::split({"x", "y"}, "x y").grammar.empty());
}

}  // namespace
}  // namespace quarn
