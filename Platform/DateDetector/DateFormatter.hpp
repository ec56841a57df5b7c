// DateFormatter: formats calendar dates with an ICU date pattern ("yyyy-MM-dd")
// in the user's locale, with that locale's calendar, in the user's time zone.
//
// Thread safety: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/DateDetector/DateDetector.hpp"

namespace quarn::DateFormatter {

// `date` (a Gregorian date, taken at noon local time) formatted with `pattern`
// (ICU date-pattern syntax) under the user's default locale; nothing when ICU
// cannot format it.
std::optional<std::string> format(const DateDetector::CivilDate& date, std::string_view pattern);

}  // namespace quarn::DateFormatter
