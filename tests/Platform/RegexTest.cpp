/*
 * Compiles patterns and walks their matches through a callback, checking that ranges count bytes
 * of the input, that the callback can end the walk, and that a bad pattern gives an empty result.
 */
#include "Platform/Regex/Regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

// Group 0 is the whole match; returning true asks for the next one.
std::vector<std::string> matches(const Regex& regex, const std::string& text) {
    std::vector<std::string> out;
    regex.forEachMatch(text, [&](const std::vector<Regex::Range>& g) {
        out.push_back(text.substr(g[0].begin, g[0].end - g[0].begin));
        return true;
    });
    return out;
}

TEST(Regex, ReportsByteRangesOfUTF8Text) {
    auto regex = Regex::compile("\\p{L}+");
    ASSERT_TRUE(regex);
    EXPECT_EQ(matches(*regex, "\xC3\xA9t\xC3\xA9 2 \xD0\xBC\xD0\xB8\xD1\x80"),
              (std::vector<std::string>{"\xC3\xA9t\xC3\xA9", "\xD0\xBC\xD0\xB8\xD1\x80"}));
    // An ill-formed byte is read as U+FFFD, and ranges stay on the input's bytes.
    EXPECT_EQ(matches(*regex, "ab\xFF" "cd"), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_TRUE(matches(*regex, "").empty());
}

TEST(Regex, GroupsStopAndOptions) {
    auto regex = Regex::compile("(a)|(b)", Regex::Options::caseInsensitive);
    ASSERT_TRUE(regex);
    std::vector<std::vector<bool>> seen;
    // The text holds three matches, A, b and A. The callback returns false once two are stored, so
    // the third is never reported. In each match only one side of the alternation took part, and
    // the other group is marked unmatched.
    regex->forEachMatch("xAbA", [&](const std::vector<Regex::Range>& g) {
        seen.push_back({g[1].matched, g[2].matched});
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (std::vector<std::vector<bool>>{{true, false}, {false, true}}));
    EXPECT_FALSE(Regex::compile("(unclosed"));
}

}  // namespace
}  // namespace quarn
