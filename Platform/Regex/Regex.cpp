/*
 * Compiles a pattern into a shared, immutable ICU object, then scans UTF-8 text with a matcher
 * made for each call. Pattern and text both reach ICU through a UText over the caller's bytes, so
 * match positions come back as byte offsets. ICU errors are not thrown: compiling yields nullopt
 * and matching stops.
 */
#include "Platform/Regex/Regex.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace quarn {
namespace {

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};
using UTextPtr = std::unique_ptr<UText, UTextCloser>;

UTextPtr openUTF8(std::string_view text, UErrorCode& status) {
    // An empty view may carry a null pointer; the literal gives ICU a valid address.
    const char* bytes = text.empty() ? "" : text.data();
    return UTextPtr(utext_openUTF8(nullptr, bytes, static_cast<int64_t>(text.size()), &status));
}

}  // namespace

std::optional<Regex> Regex::compile(std::string_view pattern, Options options) {
    UErrorCode status = U_ZERO_ERROR;
    UTextPtr source = openUTF8(pattern, status);
    if (U_FAILURE(status)) return std::nullopt;
    UParseError parseError;
    uint32_t flags = options == Options::caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source.get(), flags, parseError, status));
    if (U_FAILURE(status) || compiled == nullptr) return std::nullopt;
    return Regex(std::move(compiled));
}

void Regex::forEachMatch(std::string_view text,
                         const std::function<bool(const std::vector<Range>&)>& visit) const {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher reads the text through `input`, so it goes first.
    UTextPtr input = openUTF8(text, status);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(status));
    // ICU calls do nothing once status holds a failure, so this check also covers opening the
    // text.
    if (U_FAILURE(status) || matcher == nullptr) return;
    matcher->reset(input.get());
    // groupCount() leaves out the whole match, hence the extra slot.
    std::vector<Range> groups(static_cast<std::size_t>(matcher->groupCount()) + 1);
    while (matcher->find(status) && U_SUCCESS(status)) {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            auto group = static_cast<int32_t>(g);
            int64_t begin = matcher->start64(group, status);
            int64_t end = matcher->end64(group, status);
            // ICU gives -1 for a group that took no part: (a)|(b) on "b" leaves groups[1]
            // unmatched and sets groups[2] to 0..1.
            groups[g] = begin < 0 ? Range{} : Range{static_cast<std::size_t>(begin),
                                                    static_cast<std::size_t>(end), true};
        }
        if (U_FAILURE(status) || !visit(groups)) return;
    }
}

}  // namespace quarn
