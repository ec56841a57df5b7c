/*
 * Checks the steps that shape a ranked list before it is shown: folding copies and translations
 * into one result, holding back results that crowd a folder or share a name, moving code behind
 * other files, and cutting off a weak tail. The steps work on plain SearchResult lists built by
 * hand, so no index is needed. The last test fixes the defaults these records start with.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "QuarnKit/Search/Retriever.hpp"

namespace quarn {
namespace {

SearchResult result(std::string path, double score = 1) {
    SearchResult r;
    r.path = std::move(path);
    // Reads r.path because the argument has been moved from. Without a slash, rfind gives npos,
    // npos + 1 wraps to 0, and the whole path becomes the name.
    r.name = r.path.substr(r.path.rfind('/') + 1);
    r.score = score;
    return r;
}

std::vector<std::string> paths(const std::vector<SearchResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.path);
    return out;
}

TEST(ResultShaping, CollapseDuplicates) {
    std::vector<SearchResult> list{result("/a/report.pdf"), result("/b/other.txt"), result("/c/report.pdf")};
    // Copies are found by identity, which result() leaves unset. The first of the pair stays and
    // records the other's path.
    list[0].identity = list[2].identity = "1024|report.pdf";
    auto out = Retriever::collapseDuplicates(list);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].duplicatePaths, (std::vector<std::string>{"/c/report.pdf"}));
    EXPECT_TRUE(list[0].duplicatePaths.empty());  // the argument is left unchanged
}

TEST(ResultShaping, CollapseLocalizations) {
    std::vector<SearchResult> list{result("/p/en.lproj/Main.strings"), result("/p/de.lproj/Main.strings"),
                                   result("/p/notes.txt"), result("/p/fr.lproj/Main.strings")};
    auto out = Retriever::collapseLocalizations(list, LocaleTrees());
    EXPECT_EQ(paths(out), (std::vector<std::string>{"/p/en.lproj/Main.strings", "/p/notes.txt"}));
    EXPECT_EQ(out[0].otherLocales, (std::vector<std::string>{"de", "fr"}));
    // Here the languages are plain folders, known through the trees. The kept file is the first in
    // the list, not a preferred language: "fr" leads, so "en" is the one recorded.
    LocaleTrees trees({"/s/web/en/a.html", "/s/web/fr/a.html"});
    auto viaTrees = Retriever::collapseLocalizations({result("/s/web/fr/a.html"), result("/s/web/en/a.html")}, trees);
    ASSERT_EQ(viaTrees.size(), 1u);
    EXPECT_EQ(viaTrees[0].otherLocales, (std::vector<std::string>{"en"}));
}

TEST(ResultShaping, Diversify) {
    std::vector<SearchResult> list;
    for (int i = 1; i <= 5; ++i) list.push_back(result("/f/file" + std::to_string(i) + ".txt"));
    auto plain = Retriever::diversify(list);
    EXPECT_EQ(plain.kept.size(), 2u);
    EXPECT_EQ(plain.deferred.size(), 3u);
    // A matched name passes the folder's limit of two: file4 is kept as a third, still in list
    // order, while file3 and file5 wait.
    list[3].matchedName = true;
    auto named = Retriever::diversify(list);
    EXPECT_EQ(paths(named.kept), (std::vector<std::string>{"/f/file1.txt", "/f/file2.txt", "/f/file4.txt"}));
    // Names fold: README.md and readme.md are one name.
    auto names = Retriever::diversify({result("/a/README.md"), result("/b/readme.md"), result("/c/ReadMe.md")});
    // The three files lie in three folders, so it is the limit of two per name that holds one
    // back.
    EXPECT_EQ(names.kept.size(), 2u);
}

TEST(ResultShaping, DeferCode) {
    std::vector<SearchResult> list{result("/1.c"), result("/2.txt"), result("/3.c"), result("/4.txt"), result("/5.c")};
    for (int i : {0, 2, 4}) list[i].isCode = true;
    // Its matched name lets /3.c rank like a file that is not code. With room for three, /2.txt,
    // /3.c and /4.txt fill the list and two code files are withheld; with room for five, those two
    // follow at the end.
    list[2].matchedName = true;
    auto three = Retriever::deferCode({list, {}}, 3);
    EXPECT_EQ(paths(three.results), (std::vector<std::string>{"/2.txt", "/3.c", "/4.txt"}));
    EXPECT_EQ(three.withheld, 2);
    auto five = Retriever::deferCode({list, {}}, 5);
    EXPECT_EQ(paths(five.results), (std::vector<std::string>{"/2.txt", "/3.c", "/4.txt", "/1.c", "/5.c"}));
    EXPECT_EQ(five.withheld, 0);
}

TEST(ResultShaping, CutAtCliff) {
    auto scored = [](std::vector<double> scores) {
        std::vector<SearchResult> out;
        for (double s : scores) out.push_back(result("/x", s));
        return out;
    };
    // The drop from 10 to 0.5 right after the first result cuts nothing; the one from 0.4 to 0.01
    // ends the list.
    EXPECT_EQ(Retriever::cutAtCliff(scored({10, 0.5, 0.4, 0.01})).size(), 3u);
    EXPECT_EQ(Retriever::cutAtCliff(scored({10, 0.5})).size(), 2u);
    EXPECT_EQ(Retriever::cutAtCliff(scored({10, 0.9, 0.85})).size(), 3u);
    // Comparisons with NaN are false, so a NaN score must not set off a cut: all four results
    // stay.
    EXPECT_EQ(Retriever::cutAtCliff(scored({10, 1, NAN, 0.05})).size(), 4u);
}

TEST(SearchRecords, Defaults) {
    SearchDiagnostics d;
    EXPECT_EQ(d.totalMS(), 0);
    EXPECT_TRUE(d.filters.empty() && d.termWeights.empty());
    d.parseMS = 1;
    d.fuseMS = 2;
    EXPECT_EQ(d.totalMS(), 3);
    // The values are given by position, so this relies on the order of the first six members.
    // Those after them keep the defaults checked below.
    SearchResult r{1, "/a", "a", 0.5, "", "keyword"};
    EXPECT_EQ(r.badge, (ResultBadge{"Text", ResultBadge::Kind::text}));
    EXPECT_DOUBLE_EQ(r.coverage, 1.0);
    EXPECT_FALSE(r.title || r.docType || r.isCode || r.matchedName || r.hasLexicalSupport);
}

}  // namespace
}  // namespace quarn
