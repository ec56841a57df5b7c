/*
 * Turns a calendar date into an instant in the user's time zone and prints it with the caller's
 * pattern. ICU calls do nothing once the shared status holds a failure, so one check after the
 * formatter is built covers every step.
 */
#include "Platform/DateDetector/DateFormatter.hpp"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace quarn::DateFormatter {

std::optional<std::string> format(const DateDetector::CivilDate& date, std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    // Noon keeps the day the same in every time zone offset the user may be in.
    icu::GregorianCalendar calendar(icu::TimeZone::createDefault(), status);
    // A new calendar holds the current time, and set() leaves its milliseconds alone.
    calendar.clear();
    // ICU counts months from 0, so March is passed as 2.
    calendar.set(date.year, date.month - 1, date.day, 12, 0, 0);
    UDate instant = calendar.getTime(status);
    icu::SimpleDateFormat formatter(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
        icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString text;
    formatter.format(instant, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace quarn::DateFormatter
