// Regex: an ICU regular expression run over UTF-8 text, reporting byte ranges.
//
// Patterns use ICU syntax (\s, \d, \p{L}, look-around, ...). Text may hold any
// bytes: ill-formed UTF-8 is read as U+FFFD, and ranges are byte offsets into
// the text as given, so they always fall on the input's own boundaries.
//
// Thread safety: a compiled Regex is immutable and may be used by any number of
// threads at once; each call makes its own matcher.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace quarn {

class Regex {
public:
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool matched = false;  // false for a group that took no part in the match
    };

    enum class Options { none, caseInsensitive };

    // The compiled pattern, or nothing when ICU rejects it.
    static std::optional<Regex> compile(std::string_view pattern, Options options = Options::none);

    // Calls visit(groups) for each match in text order, groups[0] being the
    // whole match and groups[i] capture group i, until visit returns false.
    void forEachMatch(std::string_view text,
                      const std::function<bool(const std::vector<Range>&)>& visit) const;

private:
    explicit Regex(std::shared_ptr<const icu::RegexPattern> pattern) : pattern_(std::move(pattern)) {}

    std::shared_ptr<const icu::RegexPattern> pattern_;
};

}  // namespace quarn
