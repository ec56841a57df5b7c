// Symbols::outline(): the header line, the role tags of the path and one line
// per declaration, cut at a character budget.
#include <algorithm>

#include "QuarnKit/Extract/Symbols.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::Symbols {
namespace {

constexpr std::string_view kDash = " \u2014 ";  // an em dash with a space on each side

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](std::string_view p) { return contains(text, p); });
}

// The path without its last component: "" when it has no "/", "/" for a
// component right under the root; trailing slashes are ignored.
std::string_view folderOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    std::string_view folder = path.substr(0, slash);
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    return folder.empty() ? path.substr(0, 1) : folder;
}

// Fixed lines that say what role the file plays, judged from its path, in a
// fixed order; "hook" can come twice (a hooks folder and a use… file name).
std::vector<std::string_view> roleTags(std::string_view path) {
    const std::string lowerPath = Text::lowercased(path);
    const std::string_view name = PathNames::lastComponent(lowerPath);
    std::vector<std::string_view> tags;
    if (containsAny(name, {".test.", ".spec.", "_test."}) || name.starts_with("test_") ||
        containsAny(lowerPath, {"/__tests__/", "/tests/"})) {
        tags.push_back("test file \u2014 tests spec");
    }
    if (name == "page.tsx" || name == "page.ts" || name == "route.ts" || name == "route.tsx" ||
        containsAny(lowerPath, {"/pages/", "/api/", "/routes/"})) {
        tags.push_back("route \u2014 page endpoint api");
    }
    if (containsAny(lowerPath, {"/components/", "/ui/"})) {
        tags.push_back("component \u2014 ui view");
    }
    if (contains(lowerPath, "/hooks/")) tags.push_back("hook");
    if (contains(lowerPath, "/migrations/")) tags.push_back("migration \u2014 schema");
    if (name.starts_with("use") && (name.ends_with(".ts") || name.ends_with(".tsx"))) {
        tags.push_back("hook");
    }
    return tags;
}

std::string headerLine(std::string_view path) {
    std::string line(PathNames::lastComponent(path));
    line += " in ";
    line += folderOf(path);
    line += kDash;
    line += Text::joined(pathWords(path), " ");
    return line;
}

std::string symbolLine(const Symbol& symbol) {
    std::string line = symbol.kind + " " + symbol.name;
    std::vector<std::string> words = splitIdentifier(symbol.name);
    if (words.size() >= 2) {
        line += kDash;
        line += Text::joined(words, " ");
    }
    return line;
}

// Appends whole lines while they fit in a character budget; the first line
// that does not fit closes it.
class BoundedLines {
public:
    explicit BoundedLines(std::size_t maxChars) : maxChars_(maxChars) {}

    // Appends `line` (after a line feed unless nothing is written yet) and
    // returns true iff the text, the line and one more character fit.
    bool add(std::string_view line) {
        if (closed_) return false;
        std::size_t count = Text::graphemeCount(line);
        if (length_ + count + 1 > maxChars_) {
            closed_ = true;
            return false;
        }
        if (!text_.empty()) {
            text_ += '\n';
            ++length_;
        }
        text_ += line;
        length_ += count;
        return true;
    }

    std::string take() { return std::move(text_); }

private:
    std::size_t maxChars_;
    std::size_t length_ = 0;  // characters of text_
    bool closed_ = false;
    std::string text_;
};

}  // namespace

std::string outline(const std::vector<Symbol>& symbols, std::string_view path,
                    std::size_t maxChars) {
    BoundedLines lines(maxChars);
    lines.add(headerLine(path));
    for (std::string_view tag : roleTags(path)) lines.add(tag);
    std::vector<const Symbol*> ordered;
    ordered.reserve(symbols.size());
    for (const Symbol& symbol : symbols) ordered.push_back(&symbol);
    std::stable_sort(ordered.begin(), ordered.end(), [](const Symbol* a, const Symbol* b) {
        return a->depth != b->depth ? a->depth < b->depth : a->line < b->line;
    });
    for (const Symbol* symbol : ordered) {
        if (!lines.add(symbolLine(*symbol))) break;
    }
    return lines.take();
}

}  // namespace quarn::Symbols
