/*
 * Checks the text that Symbols::outline builds from a path and a list of symbols, and the two
 * splitters, splitIdentifier and pathWords, that break names and paths into search words. An
 * outline has a header with the file name, folder and path words, then role tags drawn from the
 * path, then a line for each symbol, all held to a number of characters. The paths are plain
 * strings, and no file is written for them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuarnKit/Extract/Symbols.hpp"

namespace quarn {
namespace {

// Far more than these outlines need, so the role tag test never meets the cut.
constexpr std::size_t kRoomy = 100000;

// The lines of `text` after its first (the header).
std::vector<std::string> linesAfterHeader(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = text.find('\n');
    while (start != std::string::npos) {
        std::size_t end = text.find('\n', start + 1);
        // The last line has no line feed after it, so npos is passed on as the count and substr
        // takes the rest. A text with only a header gives an empty list, because the loop is never
        // entered.
        lines.push_back(text.substr(start + 1, end == std::string::npos ? end : end - start - 1));
        start = end;
    }
    return lines;
}

TEST(SymbolOutline, HeaderTagsAndSymbolsByDepth) {
    // The list is out of order on purpose: in the outline the depth 0 symbols come before those of
    // depth 2, and within a depth the lower line number comes first. The words of a name are added
    // only where it splits into several, so "formatName" gets "format name" while "Props" and
    // "inner" get nothing.
    const std::vector<Symbol> symbols{
        {"ProfileCard", "component", 3, 0},
        {"formatName", "function", 10, 2},
        {"Props", "interface", 1, 0},
        {"inner", "function", 4, 2},
    };
    EXPECT_EQ(Symbols::outline(symbols, "/home/me/app/src/components/ProfileCard.tsx", 1800),
              "ProfileCard.tsx in /home/me/app/src/components \u2014 home me app src components "
              "profile card tsx\n"
              "component \u2014 ui view\n"
              "interface Props\n"
              "component ProfileCard \u2014 profile card\n"
              "function inner\n"
              "function formatName \u2014 format name");
}

TEST(SymbolOutline, HeaderWithoutFolder) {
    // The folder is empty but its place stays, which leaves two spaces before the dash.
    EXPECT_EQ(Symbols::outline({}, "main.go", 1800), "main.go in  \u2014 main go");
    EXPECT_EQ(Symbols::outline({}, "/main.go", 1800), "main.go in / \u2014 main go");
    // Doubled and trailing slashes add no empty parts, so the last named part counts as the file
    // name.
    EXPECT_EQ(Symbols::outline({}, "src//lib/", 1800), "lib in src \u2014 src lib");
}

TEST(SymbolOutline, RoleTags) {
    const std::string test = "test file \u2014 tests spec";
    const std::string route = "route \u2014 page endpoint api";
    const std::string component = "component \u2014 ui view";
    const std::string migration = "migration \u2014 schema";
    // The tags do not exclude each other, and the last row fixes their order when a path earns
    // them all. Hook can appear twice, once for the folder and once for the file name. The name
    // only counts with some extensions: useThing.tsx gets the tag and useThing.js does not. Case
    // is ignored, as PAGES and Foo.Spec.js show.
    struct Row {
        const char* path;
        std::vector<std::string> tags;
    } rows[] = {
        {"/p/src/lib.rs", {}},
        {"/p/src/__tests__/a.ts", {test}},
        {"/p/foo.test.ts", {test}},
        {"/p/Foo.Spec.js", {test}},
        {"/p/store_test.go", {test}},
        {"/p/test_store.py", {test}},
        {"/p/tests/x.rs", {test}},
        {"/p/app/page.tsx", {route}},
        {"/p/app/route.ts", {route}},
        {"/p/PAGES/index.js", {route}},
        {"/p/api/x.py", {route}},
        {"/p/routes/x.rb", {route}},
        {"/p/ui/button.tsx", {component}},
        {"/p/db/migrations/001_init.sql", {migration}},
        {"/p/src/hooks/useThing.ts", {"hook", "hook"}},
        {"/p/src/hooks/thing.ts", {"hook"}},
        {"/p/src/useThing.tsx", {"hook"}},
        {"/p/src/useThing.js", {}},
        {"/p/src/user.ts", {"hook"}},  // a plain prefix test on the name
        {"/p/tests/api/components/hooks/migrations/use.test.ts",
         {test, route, component, "hook", migration, "hook"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(linesAfterHeader(Symbols::outline({}, row.path, kRoomy)), row.tags);
    }
}

TEST(SymbolOutline, CutAtMaxChars) {
    const std::string header = "x.py in  \u2014 py";  // 13 characters, 15 bytes
    // The header also needs room for a line feed, though none is written after it: 13 + 1 = 14 is
    // the least that lets it through.
    EXPECT_EQ(Symbols::outline({}, "x.py", 13), "");
    EXPECT_EQ(Symbols::outline({}, "x.py", 14), header);

    // "class e\u0301e\u0301" is 8 characters: 13 + 8 + 1 (its line feed) = 22.
    const std::vector<Symbol> accented{
        {"e\xCC\x81"
         "e\xCC\x81",
         "class", 1, 0}};
    EXPECT_EQ(Symbols::outline(accented, "x.py", 21), header);
    EXPECT_EQ(Symbols::outline(accented, "x.py", 22), header +
                                                          "\nclass e\xCC\x81"
                                                          "e\xCC\x81");

    // The first line that does not fit ends the outline, even if a later one would fit.
    const std::vector<Symbol> symbols{
        {"Aa", "class", 1, 0},
        {"Bb", "class", 2, 0},
        {"veryLongNameThatCannotFit", "function", 3, 0},
        {"Cc", "class", 4, 0},
    };
    const std::string two = header + "\nclass Aa\nclass Bb";
    // The two class lines bring the outline to 31 characters, and a line feed with "class Cc"
    // would make exactly 40. The long function line before it is what ends the outline.
    EXPECT_EQ(Symbols::outline(symbols, "x.py", 40), two);  // "class Cc" alone would still fit
    EXPECT_EQ(Symbols::outline(symbols, "x.py", 0), "");
}

TEST(SymbolOutline, SplitIdentifier) {
    // In a run of capitals, the last one starts a new word if a small letter follows, so
    // "HTTPServer" gives "http" and "server". Digits form words of their own, and words of one
    // character are dropped: "version10" keeps "10", while "readXMLFile2" loses its "2" and "a1b2"
    // has nothing left. Repeats stay, as in "fooBarBar". A combining accent belongs to the letter
    // before it and does not split the word.
    struct Row {
        const char* identifier;
        std::vector<std::string> words;
    } rows[] = {
        {"readXMLFile2", {"read", "xml", "file"}},
        {"getX", {"get"}},
        {"snake_case_name", {"snake", "case", "name"}},
        {"SCREAMING_CASE", {"screaming", "case"}},
        {"HTTPServer", {"http", "server"}},
        {"userID", {"user", "id"}},
        {"IOError", {"io", "error"}},
        {"version10", {"version", "10"}},
        {"file2name", {"file", "name"}},
        {"fooBarBar", {"foo", "bar", "bar"}},
        {"kebab-case.file name", {"kebab", "case", "file", "name"}},
        {"__init__", {"init"}},
        {"a1b2", {}},
        {"x", {}},
        {"", {}},
        {"\xC3\x89t\xC3\xA9"
         "Fort",
         {"\xC3\xA9t\xC3\xA9", "fort"}},  // ÉtéFort
        {"e\xCC\x81"
         "cole",
         {"e\xCC\x81"
          "cole"}},                                                           // combining accent
        {"\xCE\x91\xCE\xBB\xCF\x86\xCE\xB1\xCE\x92\xCE\xB7\xCF\x84\xCE\xB1",  // ΑλφαΒητα
         {"\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1", "\xCE\xB2\xCE\xB7\xCF\x84\xCE\xB1"}},
        {"\xE6\x97\xA5\xE6\x9C\xAC"
         "2",
         {"\xE6\x97\xA5\xE6\x9C\xAC"}},  // 日本2
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.identifier);
        EXPECT_EQ(Symbols::splitIdentifier(row.identifier), row.words);
    }
}

TEST(SymbolOutline, PathWords) {
    // Unlike splitIdentifier, this keeps a repeated word only at its first place: "app" and "view"
    // come up again in the later parts of the path but are listed once.
    EXPECT_EQ(Symbols::pathWords("/src/app/app-view/AppView.tsx"),
              (std::vector<std::string>{"src", "app", "view", "tsx"}));
    EXPECT_EQ(Symbols::pathWords("Users/me/My Project/my_project.rb"),
              (std::vector<std::string>{"users", "me", "my", "project", "rb"}));
    EXPECT_TRUE(Symbols::pathWords("").empty());
    // Both folder names are single letters, too short to count as words.
    EXPECT_TRUE(Symbols::pathWords("/a/b/").empty());
}

}  // namespace
}  // namespace quarn
