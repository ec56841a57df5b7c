#include "QuarnKit/Extract/SymbolRules.hpp"

#include <mutex>
#include <span>
#include <stdexcept>
#include <unordered_map>

namespace quarn::SymbolRules {
namespace {

struct RuleText {
    const char* kind;
    std::int32_t group;
    const char* written;
    // An equivalent pattern that cannot backtrack quadratically, where the
    // written one can; nullptr where the written one is used as it stands.
    const char* tuned = nullptr;
};

struct FamilyText {
    std::span<const RuleText> rules;
    const char* extensions;  // separated by single spaces
};

// The tuned C-family function rule rests on three facts about a match of the
// written one, `[A-Za-z_~] S1* \s S2* (\w+) \s* \(` with S1 = [\w:<>,*&\s] and
// S2 = [*&\s] (S2 and \s are parts of S1; \w, \s and "(" are disjoint):
//   1. The "(" is the first character not in S1 after the leading one, so the
//      name is the last \w run before it, followed only by white space.
//   2. The S2 run before the name is maximal (the name starts after the first
//      character that is not in S2) and must hold a white-space character.
//   3. Hence at most one capture is possible, and the order of backtracking
//      does not matter. The tuned pattern lets S1* end only on a character
//      outside S2 (or not run at all), takes the S2 run, the name and the white
//      space possessively, and so tries each S2 run once instead of once per
//      white-space character in it.
// The tuned Go method rule likewise starts the receiver type only after a
// character that is neither ")" nor a word character (or right after "("),
// instead of at every position inside a word; the receiver type is the last
// word before the first ")", so the capture is the same.
// clang-format off
const RuleText kTypescript[] = {
    {"function", 1, R"(^(?:export\s+)?(?:default\s+)?(?:async\s+)?function\s+([A-Za-z_$][\w$]*))"},
    {"class", 1, R"(^(?:export\s+)?class\s+([A-Za-z_$][\w$]*))"},
    {"interface", 1, R"(^(?:export\s+)?(?:abstract\s+)?interface\s+([A-Za-z_$][\w$]*))"},
    {"type", 1, R"(^(?:export\s+)?type\s+([A-Za-z_$][\w$]*)\s*[=<])"},
    {"enum", 1, R"(^(?:export\s+)?(?:const\s+)?enum\s+([A-Za-z_$][\w$]*))"},
    {"function", 1, R"(^(?:export\s+)?(?:const|let)\s+([A-Za-z_$][\w$]*)\s*(?::[^=]+)?=\s*(?:async\s*)?(?:\(|function\b|[A-Za-z_$][\w$]*\s*=>))"},
};

const RuleText kSwift[] = {
    {"component", 1, R"(^(?:public |private |internal |fileprivate |open |final |static |override |mutating |class )*struct\s+(\w+)\s*:[^{]*\bView\b)"},
    {"class", 1, R"(^(?:public |private |internal |fileprivate |open |final |static |override |mutating |class )*class\s+(\w+))"},
    {"struct", 1, R"(^(?:public |private |internal |fileprivate |open |final |static |override |mutating |class )*struct\s+(\w+))"},
    {"enum", 1, R"(^(?:public |private |internal |fileprivate |open |final |static |override |mutating |class )*enum\s+(\w+))"},
    {"protocol", 1, R"(^(?:public |private |internal |fileprivate |open |final |static |override |mutating |class )*protocol\s+(\w+))"},
    {"extension", 1, R"(^(?:public |private |internal |fileprivate |open |final |static |override |mutating |class )*extension\s+(\w+))"},
    {"function", 1, R"(^(?:public |private |internal |fileprivate |open |final |static |override |mutating |class )*func\s+(\w+))"},
    {"actor", 1, R"(^(?:public |private |internal |fileprivate |open |final |static |override |mutating |class )*actor\s+(\w+))"},
};

const RuleText kPython[] = {
    {"class", 1, R"(^class\s+(\w+))"},
    {"function", 1, R"(^(?:async\s+)?def\s+(\w+))"},
};

const RuleText kGo[] = {
    {"method", 2,
     R"(^func\s+\([^)]*?(\w+)\s*\)\s*(\w+))",
     R"(^func\s+\((?:[^)]*[^)\w])?(\w++)\s*+\)\s*(\w+))"},
    {"function", 1, R"(^func\s+(\w+))"},
    {"struct", 1, R"(^type\s+(\w+)\s+struct)"},
    {"interface", 1, R"(^type\s+(\w+)\s+interface)"},
};

const RuleText kRust[] = {
    {"function", 1, R"(^(?:pub(?:\([^)]*\))?\s+)?(?:async\s+)?fn\s+(\w+))"},
    {"struct", 1, R"(^(?:pub(?:\([^)]*\))?\s+)?struct\s+(\w+))"},
    {"enum", 1, R"(^(?:pub(?:\([^)]*\))?\s+)?enum\s+(\w+))"},
    {"trait", 1, R"(^(?:pub(?:\([^)]*\))?\s+)?trait\s+(\w+))"},
    {"impl", 1, R"(^impl(?:<[^>]*>)?\s+(\w+))"},
};

const RuleText kJvm[] = {
    {"class", 1, R"(^(?:public |private |protected |internal |open |abstract |final |data |sealed )*class\s+(\w+))"},
    {"interface", 1, R"(^(?:public |private |protected |internal |open |abstract |final )*interface\s+(\w+))"},
    {"function", 1, R"(^(?:public |private |protected |internal |open |override |suspend )*fun\s+(\w+))"},
};

const RuleText kCfamily[] = {
    {"struct", 1, R"(^(?:typedef\s+)?struct\s+(\w+))"},
    {"struct", 1, R"(^(?:typedef\s+)?union\s+(\w+))"},
    {"enum", 1, R"(^(?:typedef\s+)?enum\s+(\w+))"},
    {"class", 1, R"(^(?:template\s*<[^>]*>\s*)?class\s+(\w+))"},
    {"class", 1, R"(^@interface\s+(\w+))"},
    {"class", 1, R"(^@implementation\s+(\w+))"},
    {"method", 1, R"(^[-+]\s*\([^)]*\)\s*(\w+))"},
    {"namespace", 1, R"(^namespace\s+(\w+))"},
    {"function", 1,
     R"(^(?!(?:return|if|else|for|while|switch|case|do|goto|throw|catch|new|delete|sizeof|typedef|using|typename)\b)[A-Za-z_~][\w:<>,\*&\s]*\s[\*&\s]*(\w+)\s*\()",
     R"(^(?!(?:return|if|else|for|while|switch|case|do|goto|throw|catch|new|delete|sizeof|typedef|using|typename)\b)[A-Za-z_~](?:[\w:<>,\*&\s]*[\w:<>,])?[\*&]*+\s[\*&\s]*+(\w++)\s*+\()"},
};

const RuleText kRuby[] = {
    {"module", 1, R"(^module\s+([\w:]+))"},
    {"class", 1, R"(^class\s+([\w:]+))"},
    {"function", 1, R"(^def\s+(?:self\.)?([\w?!]+))"},
};

const RuleText kPhp[] = {
    {"class", 1, R"(^(?:abstract\s+|final\s+)*class\s+(\w+))"},
    {"interface", 1, R"(^interface\s+(\w+))"},
    {"trait", 1, R"(^trait\s+(\w+))"},
    {"function", 1, R"(^(?:public\s+|private\s+|protected\s+|static\s+|abstract\s+|final\s+)*function\s+(\w+))"},
};

const RuleText kShell[] = {
    {"function", 1, R"(^function\s+(\w+))"},
    {"function", 1, R"(^(\w+)\s*\(\s*\))"},
};

const RuleText kLua[] = {
    {"function", 1, R"(^(?:local\s+)?function\s+([\w.:]+))"},
};

const RuleText kElixir[] = {
    {"module", 1, R"(^defmodule\s+([\w.]+))"},
    {"function", 1, R"(^defp?\s+([\w?!]+))"},
};

const RuleText kDart[] = {
    {"class", 1, R"(^(?:abstract\s+)?class\s+(\w+))"},
    {"mixin", 1, R"(^mixin\s+(\w+))"},
    {"extension", 1, R"(^extension\s+(\w+))"},
    {"enum", 1, R"(^enum\s+(\w+))"},
};

const RuleText kSql[] = {
    {"table", 1, R"(^CREATE\s+(?:OR\s+REPLACE\s+)?(?:TEMP(?:ORARY)?\s+)?TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?["`\[]?(?:\w+["`\]]?\.["`\[]?)?(\w+))"},
    {"view", 1, R"(^CREATE\s+(?:OR\s+REPLACE\s+)?(?:MATERIALIZED\s+)?VIEW\s+(?:IF\s+NOT\s+EXISTS\s+)?["`\[]?(?:\w+["`\]]?\.["`\[]?)?(\w+))"},
    {"function", 1, R"(^CREATE\s+(?:OR\s+REPLACE\s+)?FUNCTION\s+["`\[]?(?:\w+["`\]]?\.["`\[]?)?(\w+))"},
    {"index", 1, R"(^CREATE\s+(?:UNIQUE\s+)?INDEX\s+(?:IF\s+NOT\s+EXISTS\s+)?["`\[]?(\w+))"},
    {"type", 1, R"(^CREATE\s+TYPE\s+["`\[]?(?:\w+["`\]]?\.["`\[]?)?(\w+))"},
};

const FamilyText kFamilies[] = {
    {kTypescript, "ts tsx mts cts js jsx mjs cjs vue svelte astro"},
    {kSwift, "swift"},
    {kPython, "py pyw pyi"},
    {kGo, "go"},
    {kRust, "rs"},
    {kJvm, "java kt kts scala groovy cs"},
    {kCfamily, "c h cc cpp cxx hpp hxx hh m mm ino"},
    {kRuby, "rb rake gemspec podspec"},
    {kPhp, "php phtml"},
    {kShell, "sh bash zsh ksh"},
    {kLua, "lua"},
    {kElixir, "ex exs"},
    {kDart, "dart"},
    {kSql, "sql"},
};
// clang-format on

constexpr std::size_t kFamilyCount = std::size(kFamilies);

std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> regex(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
    if (U_FAILURE(status)) {
        throw std::logic_error(std::string("SymbolRules: pattern does not compile: ") + pattern);
    }
    return regex;
}

Family compileFamily(const FamilyText& text, Wording wording) {
    Family family;
    family.reserve(text.rules.size());
    for (const RuleText& rule : text.rules) {
        const char* pattern =
            wording == Wording::Tuned && rule.tuned != nullptr ? rule.tuned : rule.written;
        family.push_back(Rule{rule.kind, rule.group, compile(pattern)});
    }
    return family;
}

// Calls `visit(extension)` for each extension of `family`.
template <typename Visit>
void forEachExtension(const FamilyText& family, Visit visit) {
    std::string_view list = family.extensions;
    while (!list.empty()) {
        std::size_t space = list.find(' ');
        visit(list.substr(0, space));
        list = space == std::string_view::npos ? std::string_view() : list.substr(space + 1);
    }
}

const std::unordered_map<std::string, std::size_t>& familyIndexByExtension() {
    static const std::unordered_map<std::string, std::size_t> map = [] {
        std::unordered_map<std::string, std::size_t> out;
        for (std::size_t i = 0; i < kFamilyCount; ++i) {
            forEachExtension(kFamilies[i], [&](std::string_view ext) { out.emplace(ext, i); });
        }
        return out;
    }();
    return map;
}

struct CompiledFamily {
    std::once_flag once;
    Family rules;
};

}  // namespace

const Family& forExtension(std::string_view extension, Wording wording) {
    static CompiledFamily compiled[2][kFamilyCount];
    const auto& byExtension = familyIndexByExtension();
    auto found = byExtension.find(std::string(extension));
    std::size_t index = found == byExtension.end() ? 0 : found->second;  // TypeScript
    CompiledFamily& slot = compiled[wording == Wording::Tuned ? 0 : 1][index];
    std::call_once(slot.once, [&] { slot.rules = compileFamily(kFamilies[index], wording); });
    return slot.rules;
}

const std::unordered_set<std::string>& extensions() {
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> out;
        for (const auto& [ext, index] : familyIndexByExtension()) out.insert(ext);
        return out;
    }();
    return set;
}

}  // namespace quarn::SymbolRules
