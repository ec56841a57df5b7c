/*
 * Pins down how a path and a text become a list of Symbols. The path's extension selects a rule
 * family, the text is read line by line, and a match yields a name, a kind, a line number and a
 * depth. The table-driven tests send single lines through extractOne to cover the rules and the
 * refinement of kinds, while the others pass whole texts to check duplicates, line ends, limits
 * and odd bytes. Since rule families are compiled on first use, the last test calls the extractor
 * from several threads at once.
 */
#include "QuarnKit/Extract/Symbols.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quarn {
namespace {

// A line limit well above the length of any text here, so it cuts nothing. The checks of the limit
// itself pass 2 and 0 instead.
constexpr std::size_t kLines = 6000;

// Takes the path first, in the order of the table rows, whereas extract takes the text first. Both
// are strings, so swapped arguments would still compile.
std::vector<Symbol> extractOne(const std::string& path, const std::string& text) {
    return Symbols::extract(text, path, kLines);
}

// The sizes are exact: adding a kind or an extension means changing the numbers here as well.
TEST(Symbols, Tables) {
    EXPECT_EQ(Symbols::kinds().size(), 19u);
    EXPECT_EQ(Symbols::sourceExtensions().size(), 49u);
    for (const char* kind : {"function", "hook", "route", "test", "migration", "component"}) {
        EXPECT_TRUE(Symbols::kinds().contains(kind)) << kind;
    }
    // kinds() does not cover everything extract can return. The .dart and .sql rows of
    // EachRuleFamily expect these four kinds, yet the set must not contain them.
    for (const char* kind : {"mixin", "table", "view", "index"}) {
        EXPECT_FALSE(Symbols::kinds().contains(kind)) << kind;
    }
    struct Row {
        const char* path;
        bool source;
    } rows[] = {
        {"/src/App.TSX", true},    {"lib/thing.cs", true}, {"Rakefile.rake", true},
        {"a.gemspec", true},       {"query.sql", true},    {"notes.txt", false},
        {"Makefile", false},       {".py", false},         {"dir.rs/readme", false},
        {"archive.tar.gz", false},
    };
    // Letter case does not matter (App.TSX), a leading dot begins a name and not an extension
    // (.py), and a dot in a directory is not counted (dir.rs/readme). A false here does not stop
    // extract, which still finds a class in a Makefile row below.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(Symbols::canExtract(row.path), row.source);
    }
}

// One row per rule (58), in each family's order, plus lines no rule takes.
TEST(Symbols, EachRuleFamily) {
    // Some results are easy to misread. A Rust impl is named after the trait, so Display and not
    // Wrapper; a C union counts as a struct; SQL names lose their schema prefix, while Ruby's
    // Admin::Users and Lua's M.setup stay whole. SQL keywords must be in upper case, so the
    // lower-case create table yields nothing.
    struct Row {
        const char* path;
        const char* line;
        const char* name;  // nullptr: the line yields nothing
        // The kind after refinement: the Swift struct that conforms to View is expected as a
        // component, while Point, which conforms to Codable, stays a struct.
        const char* kind;
    } rows[] = {
        // typescript, and every extension without a family of its own
        {"a.ts", "export default async function loadUsers() {", "loadUsers", "function"},
        {"a.ts", "export class UserStore {", "UserStore", "class"},
        {"a.ts", "export abstract interface Shape {", "Shape", "interface"},
        {"a.ts", "type Box<T> = { value: T };", "Box", "type"},
        {"a.ts", "export const enum Color {", "Color", "enum"},
        {"a.ts", "export const fetchAll = async () => {", "fetchAll", "function"},
        {"a.js", "let handler: Handler = function () {}", "handler", "function"},
        {"a.mjs", "const double = x => x * 2", "double", "function"},
        {"a.vue", "const value = 42;", nullptr, nullptr},
        {"a.ts", "type Pending", nullptr, nullptr},
        {"notes.unknown", "function render() {", "render", "function"},
        {"Makefile", "class Widget {", "Widget", "class"},
        // swift
        {"a.swift", "struct ContentView: View {", "ContentView", "component"},
        {"a.swift", "public final class Cache {", "Cache", "class"},
        {"a.swift", "struct Point: Codable {", "Point", "struct"},
        {"a.swift", "indirect enum Tree {", nullptr, nullptr},
        {"a.swift", "fileprivate enum Direction {", "Direction", "enum"},
        {"a.swift", "protocol Drawable {", "Drawable", "protocol"},
        {"a.swift", "extension String {", "String", "extension"},
        {"a.swift", "private static func makeKey() -> String {", "makeKey", "function"},
        {"a.swift", "actor Counter {", "Counter", "actor"},
        // python
        {"a.py", "class Parser(object):", "Parser", "class"},
        {"a.pyi", "async def fetch_page(url):", "fetch_page", "function"},
        {"a.py", "x = lambda: 0", nullptr, nullptr},
        // go
        {"a.go", "func (s *Server) Start() error {", "Start", "method"},
        {"a.go", "func NewServer() *Server {", "NewServer", "function"},
        {"a.go", "type Server struct {", "Server", "struct"},
        {"a.go", "type Handler interface {", "Handler", "interface"},
        // rust
        {"a.rs", "pub(crate) async fn connect() {", "connect", "function"},
        {"a.rs", "pub struct Config {", "Config", "struct"},
        {"a.rs", "enum State {", "State", "enum"},
        {"a.rs", "pub trait Render {", "Render", "trait"},
        {"a.rs", "impl<T: Clone> Display for Wrapper<T> {", "Display", "impl"},
        // jvm
        {"A.java", "public abstract class Animal {", "Animal", "class"},
        {"A.kt", "data class User(val id: Int)", "User", "class"},
        {"A.cs", "public interface Repository {", "Repository", "interface"},
        {"A.kt", "override suspend fun load() {", "load", "function"},
        // cfamily
        {"a.c", "typedef struct node {", "node", "struct"},
        {"a.h", "union value {", "value", "struct"},
        {"a.c", "typedef enum color {", "color", "enum"},
        {"a.hpp", "template <typename T> class Vector {", "Vector", "class"},
        {"a.m", "@interface AppDelegate : NSObject", "AppDelegate", "class"},
        {"a.mm", "@implementation AppDelegate", "AppDelegate", "class"},
        {"a.m", "- (void)viewDidLoad {", "viewDidLoad", "method"},
        {"a.cc", "namespace detail {", "detail", "namespace"},
        {"a.c", "static int parse_args(int argc, char **argv) {", "parse_args", "function"},
        {"a.cpp", "std::vector<int> values() const", "values", "function"},
        {"a.cpp", "void Foo::bar() {", nullptr, nullptr},
        {"a.c", "unsigned long *\tmake_buffer (size_t n);", "make_buffer", "function"},
        {"a.ino", "void setup() {", "setup", "function"},
        {"a.c", "return compute(x);", nullptr, nullptr},
        {"a.c", "else if (ready(x)) {", nullptr, nullptr},
        {"a.c", "delete_all(list);", nullptr, nullptr},
        {"a.c", "x = y * z;", nullptr, nullptr},
        // ruby
        {"a.rb", "module Admin::Users", "Admin::Users", "module"},
        {"a.rake", "class User < ApplicationRecord", "User", "class"},
        {"a.podspec", "def self.valid?(slug)", "valid?", "function"},
        // php
        {"a.php", "final class Invoice extends Model", "Invoice", "class"},
        {"a.php", "interface Payable", "Payable", "interface"},
        {"a.phtml", "trait Loggable", "Loggable", "trait"},
        {"a.php", "public static function create()", "create", "function"},
        // shell
        {"a.sh", "function deploy {", "deploy", "function"},
        {"a.zsh", "build_all () {", "build_all", "function"},
        // lua
        {"a.lua", "function M.setup(opts)", "M.setup", "function"},
        // elixir
        {"a.ex", "defmodule MyApp.Router do", "MyApp.Router", "module"},
        {"a.exs", "defp valid?(x), do: x", "valid?", "function"},
        // dart
        {"a.dart", "abstract class Shape {", "Shape", "class"},
        {"a.dart", "mixin Flying {", "Flying", "mixin"},
        {"a.dart", "extension Parsing on String {", "Parsing", "extension"},
        {"a.dart", "enum Suit { hearts }", "Suit", "enum"},
        // sql
        {"a.sql", "CREATE TABLE IF NOT EXISTS \"main\".\"users\" (", "users", "table"},
        {"a.sql", "CREATE TEMPORARY TABLE [scratch] (", "scratch", "table"},
        {"a.sql", "CREATE OR REPLACE MATERIALIZED VIEW daily_totals AS", "daily_totals", "view"},
        {"a.sql", "CREATE FUNCTION public.touch_updated()", "touch_updated", "function"},
        {"a.sql", "CREATE UNIQUE INDEX IF NOT EXISTS idx_email ON users(email);", "idx_email",
         "index"},
        {"a.sql", "CREATE TYPE mood AS ENUM ('sad', 'ok');", "mood", "type"},
        {"a.sql", "create table users (", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + ": " + row.line);
        std::vector<Symbol> symbols = extractOne(row.path, row.line);
        if (row.name == nullptr) {
            // The streamed message is evaluated only when the check fails, that is when there is a
            // symbol, so front() is not called on an empty vector.
            EXPECT_TRUE(symbols.empty()) << symbols.front().kind << " " << symbols.front().name;
            continue;
        }
        // ASSERT and not EXPECT, because the next line indexes the vector. A failure here leaves
        // the whole test, so later rows are not run.
        ASSERT_EQ(symbols.size(), 1u);
        // Compares the whole Symbol. Each row is a single unindented line, which fixes the line
        // number at 1 (counting starts there) and the depth at 0.
        EXPECT_EQ(symbols[0], (Symbol{row.name, row.kind, 1, 0}));
    }
}

// A function named use plus an upper-case letter becomes a hook, in Swift and Kotlin too; use,
// user and use_Thing do not qualify. In .tsx and .jsx files a function with an upper-case initial
// becomes a component. Other kinds are left alone, so class Button in a .tsx file stays a class.
TEST(Symbols, RefinesFunctionsIntoHooksAndComponents) {
    struct Row {
        const char* path;
        const char* line;
        const char* kind;
    } rows[] = {
        {"a.ts", "function useState() {", "hook"},
        {"a.swift", "func useThing() {", "hook"},
        {"a.tsx", "export function Button() {", "component"},
        {"a.jsx", "const Card = () => {", "component"},
        {"a.ts", "export function Button() {", "function"},
        {"a.ts", "function use() {", "function"},
        {"a.ts", "function user() {", "function"},
        {"a.tsx", "function use_Thing() {", "function"},
        {"a.jsx", "const \xC3\x89tat = () => 1", nullptr},  // names start with [A-Za-z_$]
        {"a.swift", "func \xC3\x89tat() {", "function"},    // components only in JSX files
        {"a.kt", "fun useCase() {", "hook"},
        {"a.tsx", "class Button {", "class"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + ": " + row.line);
        std::vector<Symbol> symbols = extractOne(row.path, row.line);
        // A null kind means that no rule matched the line at all, which differs from a match that
        // stays a plain function.
        if (row.kind == nullptr) {
            EXPECT_TRUE(symbols.empty());
            continue;
        }
        ASSERT_EQ(symbols.size(), 1u);
        EXPECT_EQ(symbols[0].kind, row.kind);
    }
}

// Depth counts whitespace characters, not levels: two tabs give 2 and four spaces give 4. A symbol
// is dropped when its kind and name have both been seen, so the second class Store goes but the
// function Store stays. Dropped and blank lines still advance the line number.
TEST(Symbols, LinesDepthsAndDuplicates) {
    const std::string text =
        "class Store {\n"     // 1
        "\t\tfunc run() {\n"  // 2
        "class Store {\n"     // 3: same kind and name again
        "  func Store() {\n"  // 4: same name, other kind
        "\n"                  // 5
        "    struct Item {";  // 6
    EXPECT_EQ(Symbols::extract(text, "/x/Store.swift", kLines),
              (std::vector<Symbol>{{"Store", "class", 1, 0},
                                   {"run", "function", 2, 2},
                                   {"Store", "function", 4, 2},
                                   {"Item", "struct", 6, 4}}));
    // The seen-key is the rule's kind before refinement.
    EXPECT_EQ(Symbols::extract("function useData() {}\nconst useData = () => 1\n", "a.ts", kLines),
              (std::vector<Symbol>{{"useData", "hook", 1, 0}}));
}

// The literal is split after some hex escapes because the c of class is itself a hex digit and
// would be taken into the escape.
TEST(Symbols, LineEndsAndLimits) {
    // Every newline character ends a line; CR LF counts twice.
    const std::string ends =
        "class A1\r\nclass A2\vclass A3\fclass A4\rclass A5\xC2\x85"
        "class A6\xE2\x80\xA8"
        "class A7\xE2\x80\xA9"
        "class A8";
    std::vector<std::int64_t> lines;
    for (const Symbol& s : Symbols::extract(ends, "a.py", kLines)) lines.push_back(s.line);
    EXPECT_EQ(lines, (std::vector<std::int64_t>{1, 3, 4, 5, 6, 7, 8, 9}));

    // The third argument bounds the lines read: with 2, the class on the third line is not
    // reached.
    EXPECT_EQ(Symbols::extract("class A1\nclass A2\nclass A3", "a.py", 2).size(), 2u);
    EXPECT_TRUE(Symbols::extract("class A1", "a.py", 0).empty());
    EXPECT_TRUE(Symbols::extract("", "a.py", kLines).empty());

    // 400 characters after the indentation are never tried; 399 are.
    const std::string head = "class LongName";
    // The head has 14 characters, so 385 spaces bring it to 399. With its indentation the line is
    // 403 long and still gives a symbol, which shows that leading whitespace is left out of the
    // count while trailing spaces are included.
    const std::string at399 = "    " + head + std::string(399 - head.size(), ' ');
    const std::string at400 = "    " + head + std::string(400 - head.size(), ' ');
    EXPECT_EQ(Symbols::extract(at399, "a.py", kLines).size(), 1u);
    EXPECT_TRUE(Symbols::extract(at400, "a.py", kLines).empty());
    // Characters, not bytes: 399 two-byte characters are still tried.
    std::string accents;
    // 14 characters of head, 5 spaces and 380 accented letters make 399 characters but 779 bytes,
    // so a limit counted in bytes would refuse this line.
    for (int i = 0; i < 380; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(Symbols::extract(head + std::string(5, ' ') + accents, "a.py", kLines).size(), 1u);
}

TEST(Symbols, ShortNamesAndOddInput) {
    // The struct rule decides with a one-character name; the function rule,
    // which would take "make", is not tried.
    EXPECT_TRUE(Symbols::extract("struct A *make(int n) {", "a.c", kLines).empty());
    // The rule matches, but a name of one character is too short to be reported.
    EXPECT_TRUE(Symbols::extract("def f(x):", "a.py", kLines).empty());
    // A name of two characters, one of them a combining sequence, is two characters.
    EXPECT_EQ(Symbols::extract("def e\xCC\x81x():", "a.py", kLines).size(), 1u);
    // An e with a combining accent is two code points but one character, so it falls below the
    // minimum of two. With the x added, the name above passes.
    EXPECT_TRUE(Symbols::extract("def e\xCC\x81():", "a.py", kLines).empty());
    // A space that a combining mark joins is not indentation.
    std::vector<Symbol> joined = Symbols::extract(
        "  \xCC\x81"
        "class Box",
        "a.py", kLines);
    // The mark fuses with the second space into a character that is not whitespace. Indentation
    // therefore ends after the first space, and class no longer stands at the start of what is
    // left.
    EXPECT_TRUE(joined.empty());
    // A space and a tab count one each, which gives 2; tabs are not expanded.
    EXPECT_EQ(Symbols::extract(" \tclass Box", "a.py", kLines)[0].depth, 2);
    // Ill-formed UTF-8 and NULs are read, not trusted.
    const std::string odd =
        std::string("class Ok\xFF\x80\n\0class Nul\n", 22) + "class \xC3\xA9t\xC3\xA9\xE2\x80";
    // The explicit length of 22 keeps the embedded NUL, where a plain C string would end. That NUL
    // opens the second line, so class is not at its start and Nul is not found. The invalid bytes
    // after Ok and the cut-off sequence at the end stay out of the names.
    EXPECT_EQ(Symbols::extract(odd, "a.py", kLines),
              (std::vector<Symbol>{{"Ok", "class", 1, 0}, {"\xC3\xA9t\xC3\xA9", "class", 3, 0}}));
}

// Threads that ask for the same families at once (the first use compiles them)
// all get what one thread alone gets.
TEST(Symbols, ConcurrentCallers) {
    // The lines come from several languages, so different paths pick different symbols out of the
    // same text, and a mix-up between families would show.
    const std::string text =
        "class Alpha {\nfunc (r *Repo) Load() {\nint main(int argc) {\ndef beta():\n"
        "CREATE TABLE gamma (\nfn delta() {}\n";
    // One path for each of the 14 rule families listed in EachRuleFamily; a new family needs a
    // path here to be covered.
    const std::vector<std::string> paths{"a.ts",  "a.swift", "a.py",   "a.go",  "a.rs",
                                         "a.kt",  "a.c",     "a.rb",   "a.php", "a.sh",
                                         "a.lua", "a.ex",    "a.dart", "a.sql"};
    // Sized before the threads start and not resized afterwards. Each thread appends to its own
    // element, so no lock is needed.
    std::vector<std::vector<std::vector<Symbol>>> results(4);
    {
        // The jthreads join when this vector is destroyed at the end of the block. The results may
        // be read only after that, so the block must stay.
        std::vector<std::jthread> threads;
        for (auto& result : results) {
            // Capturing by reference is sound because result names an element of results, and
            // paths and text also outlive the threads.
            threads.emplace_back([&] {
                for (const std::string& path : paths)
                    result.push_back(Symbols::extract(text, path, kLines));
            });
        }
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        // Computed after the threads have finished; doing it earlier would compile the family
        // first and leave the threads no first use to compete for in this test.
        std::vector<Symbol> alone = Symbols::extract(text, paths[i], kLines);
        // Threads walk the paths in order, so result[i] belongs to paths[i].
        for (const auto& result : results) EXPECT_EQ(result[i], alone);
    }
}

}  // namespace
}  // namespace quarn
