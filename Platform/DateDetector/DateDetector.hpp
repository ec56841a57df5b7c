// DateDetector: finds written dates in a text and resolves them to calendar
// dates (Gregorian).
//
// Recognised forms, month names in English, German, French, Spanish and Italian
// (full and abbreviated, any letter case):
//   - ISO dates: 2024-03-05
//   - day.month.year: 5.3.2024, 05. 03. 2024
//   - numeric dates with "/" or "-" in the order of the user's locale: 03/05/2024
//     is 5 March under en_US and 3 May under de_DE or en_GB
//   - day, month name, year: 5 March 2024, 5th March 2024, 5. März 2024,
//     1er mars 2024, 5 de marzo de 2024, 5 marzo 2024
//   - month name, day, year: March 5, 2024, Mar. 5th 2024
// Years have four digits. Only real dates count: 31.04.2024 and 29.02.2023 are
// not dates, 29.02.2024 is.
//
// Thread safety: pure; any thread (patterns are compiled once, on first use).
#pragma once

#include <compare>
#include <cstddef>
#include <string_view>
#include <vector>

namespace quarn::DateDetector {

struct CivilDate {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
    auto operator<=>(const CivilDate&) const = default;
};

// Whether a numeric date such as 03/05/2024 puts the day or the month first.
enum class NumericOrder { dayMonth, monthDay };

struct Match {
    std::size_t begin = 0;  // byte range of the date expression in the text
    std::size_t end = 0;
    CivilDate date;
};

// The order of the short date format of the ICU locale `localeName` ("en_US",
// "de_DE"); dayMonth when ICU cannot tell.
NumericOrder numericOrder(std::string_view localeName);

// The order of the user's locale (ICU's default locale, from the environment).
NumericOrder userOrder();

// The dates of `text` in text order, without overlaps (where two expressions
// overlap, the one that starts first wins, then the longer). Accepts any bytes.
std::vector<Match> detect(std::string_view text, NumericOrder order = userOrder());

}  // namespace quarn::DateDetector
