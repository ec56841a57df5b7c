// The tuned rule wording must find exactly what the written rules find. These
// tests compare the two on generated lines for every family and on the system
// headers in /usr/include, when present.
#include "QuarnKit/Extract/SymbolRules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quarn {
namespace {

using SymbolRules::Wording;

constexpr std::size_t kRuleLines = 6000;

// One extension per family.
const char* const kFamilyPaths[] = {"a.ts", "a.swift", "a.py", "a.go",  "a.rs", "a.kt",   "a.cpp",
                                    "a.rb", "a.php",   "a.sh", "a.lua", "a.ex", "a.dart", "a.sql"};

// Pieces that lines are built from: the keywords and punctuation of every
// family, names of several shapes, and white space of several kinds.
// clang-format off
const std::vector<std::string>& pieces() {
    static const std::vector<std::string> all{
        // keywords
        "export ", "default ", "async ", "function ", "class ", "interface ", "type ", "enum ",
        "const ", "let ", "abstract ", "struct ", "public ", "private ", "static ", "final ",
        "override ", "func ", "protocol ", "extension ", "actor ", "View", "def ", "pub ",
        "pub(crate) ", "fn ", "trait ", "impl", "impl<T> ", "fun ", "data ", "suspend ",
        "typedef ", "union ", "template <typename T> ", "@interface ", "@implementation ",
        "namespace ", "return ", "if ", "else ", "for ", "while ", "do", "delete", "new ",
        "sizeof", "using ", "typename ", "module ", "self.", "trait ", "local ", "defmodule ",
        "defp ", "mixin ", "CREATE ", "OR REPLACE ", "TEMP ", "TABLE ", "IF NOT EXISTS ",
        "VIEW ", "MATERIALIZED ", "FUNCTION ", "UNIQUE ", "INDEX ", "TYPE ", "operator",
        // names
        "x", "ab", "Name", "useThing", "value_2", "Foo::bar", "std::vector<int>", "T", "$el",
        "_priv", "~Dtor", "\xC3\xA9t\xC3\xA9", "e\xCC\x81", "\xE6\x97\xA5\xE6\x9C\xAC", "a1",
        "\xF0\x9D\x90\x80",  // a mathematical bold capital A, outside the BMP
        // punctuation
        "(", ")", "()", "(void)", "<", ">", "*", "&", "**", ":", "::", ",", ".", "=", "=>", "{",
        "}", "[", "]", "\"", "`", ";", "-", "+", "@", "~", "?", "!", "#", "/", "\\",
        // white space
        " ", " ", " ", "  ", "\t", "\xC2\xA0", "\xE3\x80\x80", "    ",
    };
    return all;
}

// Starts of declarations, one or more for each rule, so that every family
// sees lines its rules take (and near misses once random pieces follow).
const std::vector<std::string>& openers() {
    static const std::vector<std::string> all{
        "export default async function ", "export class ", "export abstract interface ",
        "export type ", "export const enum ", "export const ", "let ",
        "public struct ", "final class ", "fileprivate enum ", "protocol ", "extension ",
        "private static func ", "actor ", "class ", "async def ", "def ",
        "func (", "func ", "type ", "pub(crate) async fn ", "pub struct ", "pub enum ",
        "pub trait ", "impl<T> ", "data class ", "public interface ", "override suspend fun ",
        "typedef struct ", "union ", "typedef enum ", "template <class T> class ",
        "@interface ", "@implementation ", "- (", "+ (", "namespace ", "static ", "unsigned ",
        "std::", "~", "module ", "def self.", "abstract class ", "interface ", "trait ",
        "public function ", "function ", "local function ", "defmodule ", "defp ", "mixin ",
        "enum ", "CREATE TABLE ", "CREATE OR REPLACE TEMPORARY TABLE IF NOT EXISTS ",
        "CREATE MATERIALIZED VIEW ", "CREATE OR REPLACE FUNCTION ", "CREATE UNIQUE INDEX ",
        "CREATE INDEX IF NOT EXISTS ", "CREATE TYPE ",
    };
    return all;
}

// clang-format on

std::string randomLine(std::mt19937& rng) {
    const std::vector<std::string>& all = pieces();
    std::string line;
    if (rng() % 8 == 0) line += std::string(rng() % 5, rng() % 2 ? ' ' : '\t');
    if (rng() % 3 != 0) line += openers()[rng() % openers().size()];
    std::size_t count = rng() % 24;
    for (std::size_t i = 0; i < count; ++i) line += all[rng() % all.size()];
    return line;
}

std::string fromAlphabet(std::mt19937& rng, const std::vector<std::string>& alphabet,
                         std::size_t most) {
    std::string out;
    std::size_t count = rng() % (most + 1);
    for (std::size_t i = 0; i < count; ++i) out += alphabet[rng() % alphabet.size()];
    return out;
}

// Lines close to what the two tuned rules take: a declaration-like run of
// words, white space, "*", "&", "::", "<>" and commas before a "(", or a Go
// receiver list between "func (" and ")", with the near misses around them.
std::string nearDeclaration(std::mt19937& rng) {
    // clang-format off
    static const std::vector<std::string> cAlphabet{
        "a", "ab", "int", "Name", "x1", "_", "~", "if", "return", "do", "\xC3\xA9", "e\xCC\x81",
        "\xF0\x9F\x98\x80", " ", " ", "  ", "\t", "\xC2\xA0", "*", "&", ":", "::", "<", ">", ",",
        "(", ")", "=", "."};
    static const std::vector<std::string> goAlphabet{
        "a", "ab", "Repo", "\xC3\xA9", "e\xCC\x81", "\xF0\x9F\x98\x80", " ", "  ", "\t", "*", "[]",
        ",", ".", "(", ")"};
    // clang-format on
    if (rng() % 2 == 0) return fromAlphabet(rng, cAlphabet, 30);
    std::string line = rng() % 2 ? "func (" : "func\t(";
    line += fromAlphabet(rng, goAlphabet, 12);
    if (rng() % 4 != 0) line += ")";
    return line + fromAlphabet(rng, goAlphabet, 6);
}

// Long lines of the shapes that make the written rules backtrack.
std::vector<std::string> backtrackingLines() {
    std::vector<std::string> lines;
    for (std::size_t n : {10u, 60u, 150u, 390u}) {
        lines.push_back("a" + std::string(n, ' ') + "(");
        lines.push_back("a" + std::string(n, ' ') + "b(");
        lines.push_back("int" + std::string(n, '*') + " f(");
        lines.push_back("a" + std::string(n / 2, ' ') + "&" + std::string(n / 2, '\t') + "name (");
        lines.push_back("func (" + std::string(n, 'a') + ")");
        lines.push_back("func (" + std::string(n, 'a') + ") name");
        std::string words = "func (";
        while (words.size() < n) words += "ab ";
        lines.push_back(words + ") run");
    }
    return lines;
}

// Compares the wordings on every line of `text` (not only the first kRuleLines);
// returns the number of symbols found.
std::size_t expectSameSymbols(std::string_view text, const std::string& path,
                              const std::string& what) {
    const std::size_t all = text.size() + 1;
    std::vector<Symbol> tuned = Symbols::extract(text, path, all, Wording::Tuned);
    std::vector<Symbol> written = Symbols::extract(text, path, all, Wording::AsWritten);
    EXPECT_EQ(tuned, written) << what << " read as " << path;
    return tuned.size();
}

TEST(SymbolRules, EveryFamilyCompilesInBothWordings) {
    for (const char* path : kFamilyPaths) {
        std::string extension = std::string(path).substr(2);
        SCOPED_TRACE(extension);
        const SymbolRules::Family& tuned = SymbolRules::forExtension(extension, Wording::Tuned);
        const SymbolRules::Family& written =
            SymbolRules::forExtension(extension, Wording::AsWritten);
        ASSERT_EQ(tuned.size(), written.size());
        for (std::size_t i = 0; i < tuned.size(); ++i) {
            EXPECT_EQ(tuned[i].kind, written[i].kind);
            EXPECT_EQ(tuned[i].group, written[i].group);
        }
    }
    EXPECT_EQ(SymbolRules::extensions().size(), 49u);
    EXPECT_EQ(&SymbolRules::forExtension("nope"), &SymbolRules::forExtension("ts"));
}

// Line by line, so that no difference hides behind a name already met.
TEST(SymbolRules, TunedMatchesWrittenOnGeneratedLines) {
    std::mt19937 rng(20240611);
    std::vector<std::string> lines = backtrackingLines();
    for (int i = 0; i < 5000; ++i) lines.push_back(randomLine(rng));
    for (int i = 0; i < 5000; ++i) lines.push_back(nearDeclaration(rng));
    std::map<std::string, std::size_t> found;  // "path kind" -> symbols
    for (const char* path : kFamilyPaths) {
        SCOPED_TRACE(path);
        std::size_t inFamily = 0;
        for (const std::string& line : lines) {
            std::vector<Symbol> tuned = Symbols::extract(line, path, kRuleLines, Wording::Tuned);
            std::vector<Symbol> written = Symbols::extract(line, path, kRuleLines, Wording::AsWritten);
            ASSERT_EQ(tuned, written) << "line: " << line;
            for (const Symbol& symbol : tuned) ++found[std::string(path) + " " + symbol.kind];
            inFamily += tuned.size();
        }
        EXPECT_GT(inFamily, 10u);  // the corpus reaches the family's rules
    }
    // The two tuned rules decide often, on lines of many shapes.
    EXPECT_GT(found["a.cpp function"], 200u);
    EXPECT_GT(found["a.go method"], 100u);
}

// Every regular file under `root`, sorted, as (path, size).
std::vector<std::pair<std::filesystem::path, std::uintmax_t>> filesUnder(
    const std::filesystem::path& root) {
    std::vector<std::pair<std::filesystem::path, std::uintmax_t>> files;
    std::error_code error;
    auto options = std::filesystem::directory_options::skip_permission_denied;
    for (auto it = std::filesystem::recursive_directory_iterator(root, options, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
            files.emplace_back(it->path(), it->file_size(ignored));
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A sample spread evenly over the tree, of about QUARN_TEST_INCLUDE_BYTES bytes
// (default 6 MiB; 0 reads every header). Each file is read with the C-family
// rules and with the Go rules, the two families whose wordings differ.
TEST(SymbolRules, TunedMatchesWrittenOnSystemHeaders) {
    const std::filesystem::path root = "/usr/include";
    std::error_code error;
    if (!std::filesystem::is_directory(root, error)) GTEST_SKIP() << "no /usr/include here";
    std::uintmax_t budget = 6u << 20;
    if (const char* value = std::getenv("QUARN_TEST_INCLUDE_BYTES"))
        budget = std::strtoull(value, nullptr, 10);
    const auto files = filesUnder(root);
    std::uintmax_t total = 0;
    for (const auto& file : files) total += file.second;
    const std::uintmax_t stride = budget == 0 ? 1 : std::max<std::uintmax_t>(1, total / budget);
    std::size_t read = 0, symbols = 0;
    for (std::size_t i = 0; i < files.size(); i += stride) {
        const std::string text = contentsOf(files[i].first);
        const std::string name = files[i].first.string();
        symbols += expectSameSymbols(text, name + ".h", name);
        expectSameSymbols(text, name + ".go", name);
        ++read;
    }
    EXPECT_GT(symbols, read);  // the sample is real C and C++, full of declarations
    RecordProperty("files", static_cast<int>(read));
}

}  // namespace
}  // namespace quarn
