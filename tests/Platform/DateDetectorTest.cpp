/*
 * Feeds short texts to DateDetector and compares the dates and text ranges it returns, then checks
 * DateFormatter against fixed strings. The cases cover ISO, numeric and month-name forms in
 * several languages, the day and month order of numeric dates, and texts that must give no match.
 * Where only the dates matter, datesIn drops the ranges.
 */
#include "Platform/DateDetector/DateDetector.hpp"
#include "Platform/DateDetector/DateFormatter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

using DateDetector::CivilDate;
using DateDetector::NumericOrder;

// Keeps the matches in the order detect returned them, so comparing the result checks order and
// count as well as the dates.
std::vector<CivilDate> datesIn(const std::string& text, NumericOrder order = NumericOrder::dayMonth) {
    std::vector<CivilDate> out;
    for (const auto& m : DateDetector::detect(text, order)) out.push_back(m.date);
    return out;
}

TEST(DateDetector, RecognisedForms) {
    struct Row {
        const char* name;
        std::string text;
        CivilDate date;
        std::string expression;
    } rows[] = {
        {"iso", "due 2024-03-05.", {2024, 3, 5}, "2024-03-05"},
        {"dotted", "am 5.3.2024 bezahlt", {2024, 3, 5}, "5.3.2024"},
        {"dotted with spaces", "am 05. 03. 2024", {2024, 3, 5}, "05. 03. 2024"},
        {"day month year", "on 5 March 2024", {2024, 3, 5}, "5 March 2024"},
        {"ordinal", "the 21st September 2023 meeting", {2023, 9, 21}, "21st September 2023"},
        {"german", "Berlin, 5. M\xC3\xA4rz 2024", {2024, 3, 5}, "5. M\xC3\xA4rz 2024"},
        {"german in capitals", "5. M\xC3\x84RZ 2024", {2024, 3, 5}, "5. M\xC3\x84RZ 2024"},
        {"french", "le 1er mars 2024", {2024, 3, 1}, "1er mars 2024"},
        {"french accent", "le 14 f\xC3\xA9vrier 2022", {2022, 2, 14}, "14 f\xC3\xA9vrier 2022"},
        {"spanish", "Madrid, 5 de marzo de 2024", {2024, 3, 5}, "5 de marzo de 2024"},
        {"italian", "Roma, 7 luglio 2021", {2021, 7, 7}, "7 luglio 2021"},
        {"month day year", "Signed March 5, 2024 in Boston", {2024, 3, 5}, "March 5, 2024"},
        {"abbreviated", "Dec. 24th 2020", {2020, 12, 24}, "Dec. 24th 2020"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto matches = DateDetector::detect(row.text, NumericOrder::dayMonth);
        // Fatal on purpose: without a match, matches[0] below would read past the end of the
        // vector.
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0].date, row.date);
        // begin and end are byte offsets with end exclusive. In "due 2024-03-05." the match runs
        // from 4 to 14, which leaves out the closing full stop; an accented letter counts as two
        // bytes.
        EXPECT_EQ(row.text.substr(matches[0].begin, matches[0].end - matches[0].begin), row.expression);
    }
}

TEST(DateDetector, NumericDatesFollowTheOrder) {
    EXPECT_EQ(datesIn("03/05/2024", NumericOrder::dayMonth), (std::vector<CivilDate>{{2024, 5, 3}}));
    EXPECT_EQ(datesIn("03/05/2024", NumericOrder::monthDay), (std::vector<CivilDate>{{2024, 3, 5}}));
    // With the year last, dashes follow the given order just as slashes do.
    EXPECT_EQ(datesIn("03-05-2024", NumericOrder::monthDay), (std::vector<CivilDate>{{2024, 3, 5}}));
    // Only one reading is a date: 13 cannot be a month.
    EXPECT_EQ(datesIn("13/05/2024", NumericOrder::monthDay), std::vector<CivilDate>{});
    // The region decides, not the language: en_US and en_GB differ.
    EXPECT_EQ(DateDetector::numericOrder("en_US"), NumericOrder::monthDay);
    EXPECT_EQ(DateDetector::numericOrder("de_DE"), NumericOrder::dayMonth);
    EXPECT_EQ(DateDetector::numericOrder("en_GB"), NumericOrder::dayMonth);
}

TEST(DateDetector, OnlyRealDates) {
    // Some rows are impossible days or months, such as 31 April or month 13. Others hold a
    // date-like run inside something longer: a fourth number, a five-digit year or a letter
    // directly in front. "March 2024" has no day.
    const std::string notDates[] = {
        "31.04.2024", "29.02.2023", "2024-13-01", "2024-00-10", "0.0.2024", "32 March 2024",
        "version 1.2.2024.5", "tel 12.10.20245", "ref 1/2/3/2024", "March 2024", "x2024-03-05",
    };
    for (const std::string& text : notDates) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(DateDetector::detect(text).empty());
    }
    EXPECT_EQ(datesIn("29.02.2024"), (std::vector<CivilDate>{{2024, 2, 29}}));
    EXPECT_EQ(datesIn("29.02.2000"), (std::vector<CivilDate>{{2000, 2, 29}}));
    // 1900 is divisible by 100 but not by 400, so it has no 29 February; 2000 is divisible by 400
    // and has one.
    EXPECT_EQ(datesIn("29.02.1900"), std::vector<CivilDate>{});
}

TEST(DateDetector, MatchesInTextOrderWithoutOverlaps) {
    // The byte FF cannot occur in UTF-8. The date after it must still be found, so detection has
    // to carry on past malformed text.
    std::string text = "Paid 5 March 2024, due 2024-04-01, then 1.5.2024 \xC3\xA9t\xC3\xA9 \xFF June 2, 2024";
    EXPECT_EQ(datesIn(text), (std::vector<CivilDate>{{2024, 3, 5}, {2024, 4, 1}, {2024, 5, 1}, {2024, 6, 2}}));
    EXPECT_TRUE(DateDetector::detect("").empty());
}

TEST(DateFormatter, FormatsWithThePattern) {
    EXPECT_EQ(DateFormatter::format({2024, 3, 5}, "yyyy-MM-dd"), "2024-03-05");
    // A year below 1000 is padded to four digits, so 987 becomes 0987.
    EXPECT_EQ(DateFormatter::format({987, 12, 31}, "yyyy-MM-dd"), "0987-12-31");
}

}  // namespace
}  // namespace quarn
