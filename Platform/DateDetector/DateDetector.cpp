/*
 * Finds dates by running a list of regular expressions over the text, each tagged with a Form that
 * tells resolve() which capture groups hold year, month and day. detect() gathers the real dates
 * of all patterns, and withoutOverlaps() then sorts them and drops those that collide. The month
 * table feeds both the expressions and the name lookup, so a name added there is matched and
 * resolved alike; it must be lower case and free of regex metacharacters. The compiled patterns,
 * the lookup and the user's order are built on first use and kept for the life of the process.
 */
#include "Platform/DateDetector/DateDetector.hpp"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "Platform/Regex/Regex.hpp"

namespace quarn::DateDetector {
namespace {

// Month names, lower case, by month: English, German, French, Spanish, Italian,
// full and abbreviated.
const std::array<std::vector<std::string>, 12> kMonthNames{{
    {"january", "jan", "januar", "jänner", "janvier", "janv", "enero", "ene", "gennaio", "gen"},
    {"february", "feb", "februar", "février", "fevrier", "févr", "fevr", "febrero", "febbraio"},
    {"march", "mar", "märz", "maerz", "mars", "marzo"},
    {"april", "apr", "avril", "abril", "abr", "aprile"},
    {"may", "mai", "mayo", "maggio", "mag"},
    {"june", "jun", "juni", "juin", "junio", "giugno", "giu"},
    {"july", "jul", "juli", "juillet", "juil", "julio", "luglio", "lug"},
    {"august", "aug", "août", "aout", "agosto", "ago"},
    {"september", "sep", "sept", "septembre", "septiembre", "setiembre", "settembre", "set"},
    {"october", "oct", "oktober", "okt", "octobre", "octubre", "ottobre", "ott"},
    {"november", "nov", "novembre", "noviembre"},
    {"december", "dec", "dezember", "dez", "décembre", "decembre", "diciembre", "dic", "dicembre"},
}};

// The names give the order of the parts in the text; numeric leaves day and month open until
// resolve() applies the NumericOrder.
enum class Form { yearMonthDay, dayMonthYear, numeric, dayNameYear, nameDayYear };

struct Pattern {
    Form form;
    Regex regex;
};

// The month names as one alternation, longest first so that "march" is tried
// before "mar".
std::string monthAlternation() {
    std::vector<std::string> names;
    for (const auto& month : kMonthNames) names.insert(names.end(), month.begin(), month.end());
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    // The parentheses form a capture group, which counts in the group numbers resolve() uses. The
    // size exceeds 1 once a name has been added, so no bar precedes the first.
    std::string out = "(";
    for (const std::string& name : names) out += (out.size() > 1 ? "|" : "") + name;
    return out + ")";
}

const std::unordered_map<std::string, int>& monthByName() {
    static const std::unordered_map<std::string, int> map = [] {
        std::unordered_map<std::string, int> m;
        for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
            // Months count from 1, which leaves 0 free for "unknown" in monthNamed(). A name
            // listed under two months would keep the earlier one, since emplace does not
            // overwrite.
            for (const std::string& name : kMonthNames[i]) m.emplace(name, static_cast<int>(i) + 1);
        }
        return m;
    }();
    return map;
}

const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> list = [] {
        // No letter or digit may touch a date, and a numeric date is not part of
        // a longer dotted or slashed number (a version, a phone number).
        const std::string open = "(?<![\\p{L}\\p{N}])";
        const std::string close = "(?![\\p{L}\\p{N}])";
        const std::string months = monthAlternation();
        // The group numbers must agree with resolve(). In the numeric form the separator is group
        // 2, repeated by \2 so that 03/05-2024 does not match; the second number is therefore
        // group 3 and the year group 4.
        const std::pair<Form, std::string> sources[] = {
            {Form::yearMonthDay, "(?<![\\p{L}\\p{N}./-])([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})(?![\\p{L}\\p{N}]|[-/][0-9])"},
            {Form::dayMonthYear, "(?<![\\p{L}\\p{N}.])([0-9]{1,2})\\.\\h?([0-9]{1,2})\\.\\h?([0-9]{4})(?![\\p{L}\\p{N}]|\\.[0-9])"},
            {Form::numeric, "(?<![\\p{L}\\p{N}/-])([0-9]{1,2})([/-])([0-9]{1,2})\\2([0-9]{4})(?![\\p{L}\\p{N}]|[/-][0-9])"},
            {Form::dayNameYear, open + "([0-9]{1,2})(?:st|nd|rd|th|er|\\.)?\\h+(?:de\\h+)?" + months +
                                    "\\.?,?\\h+(?:de\\h+)?([0-9]{4})" + close},
            {Form::nameDayYear, open + months + "\\.?\\h+([0-9]{1,2})(?:st|nd|rd|th)?,?\\h+([0-9]{4})" + close},
        };
        std::vector<Pattern> out;
        for (const auto& [form, source] : sources) {
            // A source that does not compile is left out, and the other forms still work.
            if (auto regex = Regex::compile(source, Regex::Options::caseInsensitive)) {
                out.push_back({form, std::move(*regex)});
            }
        }
        return out;
    }();
    return list;
}

// 2024 and 2000 are leap years, 1900 is not.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Requires a month from 1 to 12, as it indexes the table directly.
int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<CivilDate> validated(int year, int month, int day) {
    // The month is tested before daysInMonth() is called, which keeps the table index in range.
    // Month 0, the result of an unknown name, is turned away here too.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
        return std::nullopt;
    }
    return CivilDate{year, month, day};
}

// Requires ASCII digits, which the [0-9] groups ensure; with at most four of them the value stays
// below 10000 and cannot overflow.
int number(std::string_view text, const Regex::Range& r) {
    int value = 0;
    for (std::size_t i = r.begin; i < r.end; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// The patterns ignore case, so the name is lowered before the lookup: "MÄRZ" becomes "märz" and
// gives 3. The root locale keeps the result independent of the user's: Turkish rules would turn
// the "I" of "APRIL" into a dotless i, and the lookup would miss.
int monthNamed(std::string_view text, const Regex::Range& r) {
    icu::UnicodeString name = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data() + r.begin, static_cast<int32_t>(r.end - r.begin)));
    std::string lower;
    name.toLower(icu::Locale::getRoot()).toUTF8String(lower);
    auto it = monthByName().find(lower);
    return it == monthByName().end() ? 0 : it->second;
}

std::optional<CivilDate> resolve(Form form, std::string_view text,
                                 const std::vector<Regex::Range>& g, NumericOrder order) {
    switch (form) {
        case Form::yearMonthDay:
            return validated(number(text, g[1]), number(text, g[2]), number(text, g[3]));
        case Form::dayMonthYear:
            return validated(number(text, g[3]), number(text, g[2]), number(text, g[1]));
        case Form::numeric: {
            // The order is never swapped to rescue a date: 12/31/2024 under dayMonth means month
            // 31 and gives none.
            int first = number(text, g[1]), second = number(text, g[3]), year = number(text, g[4]);
            return order == NumericOrder::dayMonth ? validated(year, second, first)
                                                   : validated(year, first, second);
        }
        case Form::dayNameYear:
            return validated(number(text, g[3]), monthNamed(text, g[2]), number(text, g[1]));
        case Form::nameDayYear:
            return validated(number(text, g[3]), monthNamed(text, g[1]), number(text, g[2]));
    }
    return std::nullopt;
}

// Of overlapping matches, keep the one that starts first, then the longer one.
std::vector<Match> withoutOverlaps(std::vector<Match> found) {
    std::sort(found.begin(), found.end(), [](const Match& a, const Match& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    std::vector<Match> kept;
    for (const Match& m : found) {
        // Kept ranges are sorted and disjoint, so comparing with the last one is enough. Ends are
        // exclusive, so touching ranges both stay: of 0-10, 0-8, 5-12 and 10-20, the first and
        // last are kept.
        if (kept.empty() || m.begin >= kept.back().end) kept.push_back(m);
    }
    return kept;
}

}  // namespace

NumericOrder numericOrder(std::string_view localeName) {
    // The copy supplies the terminating null that a string_view need not have.
    icu::Locale locale(std::string(localeName).c_str());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
    // The cast gives null both when ICU returned no format and when the format has no pattern to
    // read.
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
    if (simple == nullptr) return NumericOrder::dayMonth;
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    // Only the positions of the letters matter: "M/d/yy" has the month at 0 and the day at 2,
    // hence monthDay. ICU also writes a month as "L", its stand-alone form.
    int32_t day = pattern.indexOf(u'd'), month = pattern.indexOf(u'M');
    if (month < 0) month = pattern.indexOf(u'L');
    return month >= 0 && day >= 0 && month < day ? NumericOrder::monthDay : NumericOrder::dayMonth;
}

// Read once, so a later change of ICU's default locale has no effect on it.
NumericOrder userOrder() {
    static const NumericOrder order = numericOrder(icu::Locale::getDefault().getName());
    return order;
}

std::vector<Match> detect(std::string_view text, NumericOrder order) {
    std::vector<Match> found;
    for (const Pattern& p : patterns()) {
        p.regex.forEachMatch(text, [&](const std::vector<Regex::Range>& groups) {
            // Impossible dates are dropped before overlaps are settled, so they cannot displace a
            // real date.
            if (auto date = resolve(p.form, text, groups, order)) {
                found.push_back({groups[0].begin, groups[0].end, *date});
            }
            return true;
        });
    }
    return withoutOverlaps(std::move(found));
}

}  // namespace quarn::DateDetector
