/*
 * Walks raw XML from one '<' to the next, classifying the markup at each and tracking how many
 * elements are open. The running depth decides where a kept span ends and the next begins, so
 * spans are slices of the input and nothing is copied here. The scan stops early once the callback
 * returns false.
 */
#include "QuarnKit/Extract/XMLDepth.hpp"

namespace quarn::XMLDepth {
namespace {

enum class Markup { StartTag, EmptyTag, EndTag, Other };

struct Token {
    Markup kind = Markup::Other;
    std::size_t end = 0;  // one past the closing '>' (or the end of the input)
};

std::size_t after(std::string_view xml, std::size_t from, std::string_view closer) {
    const std::size_t at = xml.find(closer, from);
    return at == std::string_view::npos ? xml.size() : at + closer.size();
}

// The '>' that closes a tag or declaration starting at `from`, outside quoted
// values and (for declarations) outside square brackets.
std::size_t tagEnd(std::string_view xml, std::size_t from) {
    char quote = 0;
    int brackets = 0;
    for (std::size_t i = from; i < xml.size(); ++i) {
        const char c = xml[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            if (brackets > 0) --brackets;
        } else if (c == '>' && brackets == 0) {
            return i + 1;
        }
    }
    return xml.size();
}

// The markup that starts with the '<' at `at`.
Token tokenAt(std::string_view xml, std::size_t at) {
    const std::string_view rest = xml.substr(at);
    // Comments and CDATA must be tested before the plain "<!" case, which would match them too and
    // could end at a '>' inside their content.
    if (rest.starts_with("<!--")) return {Markup::Other, after(xml, at + 4, "-->")};
    if (rest.starts_with("<![CDATA[")) return {Markup::Other, after(xml, at + 9, "]]>")};
    if (rest.starts_with("<?")) return {Markup::Other, after(xml, at + 2, "?>")};
    if (rest.starts_with("<!")) return {Markup::Other, tagEnd(xml, at + 2)};
    if (rest.starts_with("</")) return {Markup::EndTag, after(xml, at + 2, ">")};
    const std::size_t end = tagEnd(xml, at + 1);
    // Input that ends before the '>' also gives an end here, so the '>' is checked as well as the
    // slash.
    const bool empty = end >= 2 && xml[end - 1] == '>' && xml[end - 2] == '/';
    return {empty ? Markup::EmptyTag : Markup::StartTag, end};
}

}  // namespace

void forEachShallowSpan(std::string_view xml, int maxDepth, const Take& take) {
    int depth = 0;
    std::size_t keptFrom = 0;  // start of the span being kept, while depth <= maxDepth
    std::size_t at = xml.find('<');
    while (at != std::string_view::npos) {
        const Token token = tokenAt(xml, at);
        // With maxDepth 1, "<a><b>x</b></a>" yields "<a>" when b raises the depth to 2, then
        // "</a>" after the loop.
        if (token.kind == Markup::StartTag && ++depth == maxDepth + 1) {
            if (!take(xml.substr(keptFrom, at - keptFrom))) return;
        } else if (token.kind == Markup::EmptyTag && depth == maxDepth) {
            if (!take(xml.substr(keptFrom, at - keptFrom))) return;
            keptFrom = token.end;
        } else if (token.kind == Markup::EndTag && depth > 0 && depth-- == maxDepth + 1) {
            keptFrom = token.end;
        }
        // Resuming past the whole token keeps a '<' inside a comment, CDATA section or quoted
        // value from counting as markup.
        at = xml.find('<', token.end);
    }
    if (depth <= maxDepth) take(xml.substr(keptFrom));
}

}  // namespace quarn::XMLDepth
