#include "QuarnKit/Extract/Symbols.hpp"

#include <memory>
#include <optional>

#include "QuarnKit/Extract/Characters.hpp"
#include "QuarnKit/Extract/SymbolRules.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::Symbols {
namespace {

// Lines this long (in characters, after the indentation) are never matched:
// they are data or minified code, and they bound the work per line.
constexpr std::size_t kMaxLineCharacters = 400;
constexpr std::size_t kMinNameCharacters = 2;

// The byte length of the newline character at `pos` of `text`, 0 if there is
// none there: LF, VT, FF, CR, U+0085, U+2028, U+2029.
std::size_t newlineLength(std::string_view text, std::size_t pos) {
    auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    unsigned char b = byte(pos);
    if (b >= 0x0A && b <= 0x0D) return 1;
    if (b == 0xC2 && byte(pos + 1) == 0x85) return 2;
    if (b == 0xE2 && byte(pos + 1) == 0x80 && (byte(pos + 2) == 0xA8 || byte(pos + 2) == 0xA9)) {
        return 3;
    }
    return 0;
}

// Calls `visit(line)` for each of the first `maxLines` lines of `text`.
template <typename Visit>
void forEachLine(std::string_view text, std::size_t maxLines, Visit visit) {
    if (maxLines == 0) return;
    std::size_t start = 0, count = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = newlineLength(text, pos);
        if (length == 0) {
            ++pos;
            continue;
        }
        visit(text.substr(start, pos - start));
        if (++count == maxLines) return;
        pos += length;
        start = pos;
    }
    visit(text.substr(start));
}

// The byte length of the leading characters of `line` that are a space or a
// tab. A space that a combining mark joins is another character, not a space.
std::size_t indentation(std::string_view line) {
    std::size_t skip = 0;
    while (skip < line.size() && (line[skip] == ' ' || line[skip] == '\t')) ++skip;
    bool nextIsASCII = skip == line.size() || static_cast<unsigned char>(line[skip]) < 0x80;
    if (skip > 0 && !nextIsASCII && line[skip - 1] == ' ' &&
        Text::graphemePrefixLength(line.substr(skip - 1), 1) > 1) {
        --skip;
    }
    return skip;
}

struct Decision {
    const SymbolRules::Rule* rule;
    std::string name;
};

// One matcher per rule of a family, for the lines of one text (a matcher must
// not be shared between threads; the patterns behind them are).
class FamilyMatcher {
public:
    explicit FamilyMatcher(const SymbolRules::Family& family) : family_(family) {
        for (const SymbolRules::Rule& rule : family) {
            UErrorCode status = U_ZERO_ERROR;
            matchers_.emplace_back(rule.regex->matcher(status));
            if (U_FAILURE(status)) matchers_.back().reset();
        }
    }

    // The first rule whose pattern matches `line` with its name group taking
    // part, and that name.
    std::optional<Decision> decide(const icu::UnicodeString& line) {
        for (std::size_t i = 0; i < family_.size(); ++i) {
            if (std::optional<std::string> name = capture(i, line)) {
                return Decision{&family_[i], std::move(*name)};
            }
        }
        return std::nullopt;
    }

private:
    std::optional<std::string> capture(std::size_t i, const icu::UnicodeString& line) {
        icu::RegexMatcher* matcher = matchers_[i].get();
        if (matcher == nullptr) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        matcher->reset(line);
        if (!matcher->find(status) || U_FAILURE(status)) return std::nullopt;
        const std::int32_t group = family_[i].group;
        std::int32_t start = matcher->start(group, status);
        std::int32_t end = matcher->end(group, status);
        if (U_FAILURE(status) || start < 0) return std::nullopt;  // the group took no part
        std::string name;
        line.tempSubStringBetween(start, end).toUTF8String(name);
        return name;
    }

    const SymbolRules::Family& family_;
    std::vector<std::unique_ptr<icu::RegexMatcher>> matchers_;
};

bool isUse(const std::vector<Characters::Character>& chars) {
    return chars.size() > 3 && chars[0].text == "u" && chars[1].text == "s" && chars[2].text == "e";
}

// Functions named like React hooks (useState) are hooks; in JSX files,
// functions named with a capital are components.
std::string refine(const std::string& kind, std::string_view name, bool isJSX) {
    if (kind != "function") return kind;
    const std::vector<Characters::Character> chars = Characters::split(name);
    if (isUse(chars) && Characters::isUppercase(chars[3])) return "hook";
    if (isJSX && !chars.empty() && Characters::isUppercase(chars[0])) return "component";
    return kind;
}

// Reads the lines of one text in order, remembering the declarations met.
class LineScanner {
public:
    LineScanner(const SymbolRules::Family& family, bool isJSX) : matcher_(family), isJSX_(isJSX) {}

    // The symbol that `line` (line `number`) declares, unless its rule's kind
    // and name were met on an earlier line.
    std::optional<Symbol> scan(std::string_view line, std::int64_t number) {
        const std::size_t depth = indentation(line);
        const std::string_view trimmed = line.substr(depth);
        if (trimmed.empty()) return std::nullopt;
        if (trimmed.size() >= kMaxLineCharacters &&
            Text::graphemeCount(trimmed) >= kMaxLineCharacters) {
            return std::nullopt;
        }
        line16_ = icu::UnicodeString::fromUTF8(
            icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(trimmed.size())));
        std::optional<Decision> decision = matcher_.decide(line16_);
        if (!decision || Text::graphemeCount(decision->name) < kMinNameCharacters) {
            return std::nullopt;
        }
        const std::string& kind = decision->rule->kind;
        if (!seen_.insert(kind + ":" + decision->name).second) return std::nullopt;
        std::string refined = refine(kind, decision->name, isJSX_);
        return Symbol{std::move(decision->name), std::move(refined), number,
                      static_cast<std::int64_t>(depth)};
    }

private:
    icu::UnicodeString line16_;  // the line being matched; outlives the matchers over it
    FamilyMatcher matcher_;
    bool isJSX_;
    std::unordered_set<std::string> seen_;  // "kind:name" with the rule's kind, before refinement
};

}  // namespace

const std::unordered_set<std::string>& kinds() {
    static const std::unordered_set<std::string> set{
        "function",  "method",    "class", "interface", "type",      "enum",      "struct",
        "protocol",  "extension", "actor", "trait",     "impl",      "namespace", "module",
        "component", "hook",      "route", "test",      "migration",
    };
    return set;
}

const std::unordered_set<std::string>& sourceExtensions() { return SymbolRules::extensions(); }

bool canExtract(std::string_view path) {
    return sourceExtensions().contains(PathNames::extension(path));
}

std::vector<Symbol> extract(std::string_view text, std::string_view path, std::size_t maxLines) {
    return extract(text, path, maxLines, SymbolRules::Wording::Tuned);
}

std::vector<Symbol> extract(std::string_view text, std::string_view path, std::size_t maxLines,
                            SymbolRules::Wording wording) {
    const std::string extension = PathNames::extension(path);
    const bool isJSX = extension == "tsx" || extension == "jsx";
    LineScanner scanner(SymbolRules::forExtension(extension, wording), isJSX);
    std::vector<Symbol> symbols;
    std::int64_t number = 0;
    forEachLine(text, maxLines, [&](std::string_view line) {
        if (std::optional<Symbol> symbol = scanner.scan(line, ++number)) {
            symbols.push_back(std::move(*symbol));
        }
    });
    return symbols;
}

}  // namespace quarn::Symbols
