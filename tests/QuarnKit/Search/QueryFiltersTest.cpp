/*
 * Checks how a typed query is split into free text and filters, and what those filters then do. A
 * query goes through QueryFilters::parse, and the resulting kinds, extensions and folder are
 * compared directly, run against file paths and type identifiers, or turned into short labels.
 * Completion is checked separately, since it works on the raw text and a list of folder names.
 * Most tests are tables of rows run in a loop, with a trace naming the failing row.
 */
#include "QuarnKit/Search/QueryFilters.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using Strings = std::vector<std::string>;

TEST(FileKind, Tables) {
    // Both sizes are pinned, so adding a kind or an alias means updating these numbers too.
    EXPECT_EQ(FileKind::allCases().size(), 11u);
    EXPECT_EQ(FileKind::aliases().size(), 49u);
    EXPECT_EQ(FileKind(FileKind::presentation).label(), "slides");
    EXPECT_EQ(FileKind(FileKind::presentation).rawValue(), "presentation");
    EXPECT_TRUE(FileKind::knownExtensions().count("swift"));
    // A known extension need not be one that is suggested: swift is in the first set but not in
    // the second.
    EXPECT_FALSE(FileKind::suggestibleExtensions().count("swift"));
    EXPECT_TRUE(FileKind::suggestibleExtensions().count("lottie"));
}

// A word that fails to parse as a filter stays in the text as typed, as type:banana does, while
// ext: accepts an unknown value such as xyz. With two in: words the last wins, lower-cased, so
// Projects gives way to work. Runs of spaces shrink to one, but a tab stays inside its word.
TEST(QueryFilters, Parse) {
    struct Row {
        const char* query;
        std::string text;
        std::set<FileKind> kinds;
        std::set<std::string> extensions;
        std::optional<std::string> folder;
    } rows[] = {
        {"Type:PDF quarterly report", "quarterly report", {FileKind::pdf}, {}, std::nullopt},
        {"type:jpg", "", {}, {"jpg"}, std::nullopt},
        {"type:banana plan", "type:banana plan", {}, {}, std::nullopt},
        {":pdf", ":pdf", {}, {}, std::nullopt},
        {"type:", "type:", {}, {}, std::nullopt},
        {"ext:.MD", "", {}, {"md"}, std::nullopt},
        {"ext:xyz", "", {}, {"xyz"}, std::nullopt},
        {"in:Projects in:Work notes", "notes", {}, {}, "work"},
        {"a   b\tc", "a b\tc", {}, {}, std::nullopt},
        {"is:photo kind:code size:big", "size:big", {FileKind::image, FileKind::code}, {}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        QueryFilters f = QueryFilters::parse(row.query);
        EXPECT_EQ(f.text, row.text);
        EXPECT_EQ(f.kinds, row.kinds);
        EXPECT_EQ(f.extensions, row.extensions);
        EXPECT_EQ(f.folder, row.folder);
    }
    EXPECT_TRUE(QueryFilters::parse("is:photo in:desktop").isBrowseOnly());
    EXPECT_TRUE(QueryFilters::parse("is:photo   ").isBrowseOnly());
    EXPECT_FALSE(QueryFilters::parse("is:photo sunset").isBrowseOnly());
    // Browsing needs at least one filter as well as empty text, so a blank query does not count.
    EXPECT_FALSE(QueryFilters::parse("   ").isBrowseOnly());
    EXPECT_TRUE(QueryFilters::parse("type:code x").codeOnly());
}

// Two kinds are alternatives, so a.csv passes spreadsheet or pdf, but an extension and a kind must
// both hold, so a.txt fails ext:md type:text. Extensions and folders ignore case, even for Ä,
// whereas the type identifier is case-sensitive: Public.image fails.
TEST(QueryFilters, Matches) {
    struct Row {
        const char* query;
        const char* path;
        const char* uttype;
        bool passes;
    } rows[] = {
        {"type:code", "/p/Makefile", "public.data", true},
        {"type:code", "/p/README", "public.data", false},
        {"type:code", "/p/x.weird", "public.shell-script", true},
        {"ext:heic", "/p/IMG_1.HEIC", "", true},
        {"type:image", "/p/shot.raw", "public.image.raw", true},
        {"type:image", "/p/shot.raw", "Public.image", false},
        {"type:pdf", "/p/scan", "com.adobe.pdf", true},
        {"type:video", "/p/clip.ts", "public.mpeg-2-transport-stream", true},
        {"type:audio", "/p/a.opus", "public.audio", true},
        {"type:spreadsheet type:pdf", "/p/a.csv", "", true},
        {"in:work", "/home/u/Work/plans/a.txt", "", true},
        {"in:plans", "/home/u/Work/plans.txt", "", false},  // the name is not the folder
        {"in:ärger", "/x/ÄRGER/a.txt", "", true},
        {"ext:md type:text", "/p/a.txt", "", false},
        {"anything", "/p/a.bin", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.query) + " " + row.path);
        QueryFilters f = QueryFilters::parse(row.query);
        std::string path = row.path;
        std::string name = path.substr(path.rfind('/') + 1);
        EXPECT_EQ(f.matches(path, name, row.uttype), row.passes);
    }
}

TEST(QueryFilters, Descriptions) {
    QueryFilters f;
    f.kinds = {FileKind::presentation, FileKind::code};
    f.extensions = {"md"};
    f.folder = "docs";
    // The kinds come out in set order, not in the order assigned above, followed by extensions and
    // then the folder.
    EXPECT_EQ(f.descriptions(), (Strings{"code", "slides", ".md", "in docs"}));
    EXPECT_TRUE(QueryFilters().descriptions().empty());
}

// The result is only the missing tail of the last word, to be appended to what was typed: "notes
// EX" yields "t:". No value means there is nothing to offer, as after a trailing space or a
// finished type:pdf.
TEST(QueryFilters, Completion) {
    struct Row {
        const char* text;
        Strings folders;
        std::optional<std::string> completion;
    } rows[] = {
        {"ty", {}, "pe:"},
        {"t", {}, std::nullopt},
        {"e", {}, std::nullopt},
        {"in", {}, ":"},
        {"type:spre", {}, "adsheet"},
        {"type:s", {}, std::nullopt},
        {"ext:mk", {}, "v"},
        {"in:", {"Work"}, "Work"},
        {"in:w", {"Work"}, std::nullopt},
        {"report ", {}, std::nullopt},
        {"type:pdf", {}, std::nullopt},
        {"notes EX", {}, "t:"},
        {"", {}, std::nullopt},
        {":x", {}, std::nullopt},
        {"in:", {"Work", "Work"}, "Work"},  // duplicates count once
        {"in:Wo", {"Work"}, std::nullopt},  // the typed value is lower-cased
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(QueryFilters::completion(row.text, row.folders), row.completion);
    }
}


// A filter value over 4 KB is refused: it neither filters nor joins the free
// text, and the rest of the query stands. A value of exactly 4 KB still filters.
TEST(QueryFilters, AFilterValueOver4KBIsRefused) {
    const std::string atLimit(QueryFilters::kMaxValueBytes, 'a');
    const std::string over = "in:" + std::string(40000, 'a');
    // The TYPE: value is one byte past the limit, so together with atLimit it pins the exact
    // boundary.
    QueryFilters refused = QueryFilters::parse(over + " budget TYPE:" + atLimit + "b ext:md");
    EXPECT_EQ(refused.text, "budget");
    EXPECT_FALSE(refused.folder);
    EXPECT_EQ(refused.extensions, (std::set<std::string>{"md"}));
    // Refused words are kept whole, in query order and with the key's case as typed.
    EXPECT_EQ(refused.refused, (Strings{over, "TYPE:" + atLimit + "b"}));
    QueryFilters kept = QueryFilters::parse("in:" + atLimit);
    EXPECT_EQ(kept.folder, atLimit);
    EXPECT_TRUE(kept.refused.empty());
    // The limit applies to filter values only; note: is no filter key, so its 5000 characters stay
    // in the text.
    EXPECT_EQ(QueryFilters::parse("note:" + std::string(5000, 'x')).text, "note:" + std::string(5000, 'x'));
}

}  // namespace
}  // namespace quarn
