/*
 * Builds folder trees in a temp folder and checks how ProjectRoots finds the project a file
 * belongs to. The search climbs from the file's folder towards a boundary, stops at the first
 * folder that holds a marker, and records the outcome for the folders it visited in a cache the
 * caller passes in. The boundary itself is never a candidate, and the home folder stands in when
 * none is given. The last test covers the two predicates that sort a path into source or
 * documentation once its root is known.
 */
#include "QuarnKit/Index/ProjectRoots.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using ProjectRoots::Cache;

class ProjectRootsTest : public ::testing::Test {
protected:
    // A folder inside the temp folder (created with its parents); returns its path.
    std::string folder(const std::string& relative) {
        fs::create_directories(dir.path() / relative);
        return (dir.path() / relative).string();
    }
    // Only builds the path and touches no disk, so it can name files that were never created. The
    // search needs a file's path, not the file.
    std::string at(const std::string& relative) const { return (dir.path() / relative).string(); }

    // Goes through the fixture's one cache, so later calls in a test see what earlier ones stored.
    std::optional<std::string> rootOf(const std::string& relative, const std::string& boundary) {
        return ProjectRoots::root(at(relative), at(boundary), cache);
    }

    test::TempDir dir;
    // Maps a folder to its project root, or to nullopt once the folder is known to have none. A
    // missing key means the folder has not been looked at.
    Cache cache;
};

TEST(ProjectRootsSets, HoldTheMarkersAndDocumentationExtensions) {
    EXPECT_EQ(ProjectRoots::markers().size(), 20u);
    for (const char* marker : {".git", "package.json", "Package.swift", "CMakeLists.txt", "bun.lockb"})
        EXPECT_TRUE(ProjectRoots::markers().contains(marker)) << marker;
    EXPECT_EQ(ProjectRoots::documentationExtensions(),
              (ProjectRoots::Set{"md", "mdx", "mdown", "markdown", "rst", "adoc", "asciidoc", "org", "txt"}));
}

// /h/p/src/main.c with boundary /h, where /h/p holds ".git".
TEST_F(ProjectRootsTest, FindsTheNearestMarkedFolderAndCachesTheWayUp) {
    folder("h/p/src");
    folder("h/p/.git");
    EXPECT_EQ(rootOf("h/p/src/main.c", "h"), at("h/p"));
    // Both folders on the way up point to the root, the root itself included. The boundary /h gets
    // no entry.
    EXPECT_EQ(cache, (Cache{{at("h/p/src"), at("h/p")}, {at("h/p"), at("h/p")}}));

    // The second file of the folder is answered from the cache: with the tree
    // gone, a listing would find nothing.
    fs::remove_all(at("h"));
    EXPECT_EQ(rootOf("h/p/src/util.c", "h"), at("h/p"));
}

// On a volume that ignores case, asking whether "package.json" exists would also accept
// "Package.json". The fourth row therefore requires that names are compared as the folder lists
// them.
TEST_F(ProjectRootsTest, MarkersAreFilesOrFoldersWithTheirExactName) {
    struct Row {
        const char* name;
        const char* entry;
        bool isFolder;
        bool isRoot;
    } rows[] = {
        {"git folder", ".git", true, true},
        {"package file", "package.json", false, true},
        {"upper-case GIT folder", "GIT", true, false},
        {"differently cased file", "Package.json", false, false},
        {"marker as a folder name", "Cargo.toml", true, true},
        {"other file", "README.md", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own tree and cache, so neither a marker nor a cached answer carries
        // over to the next row.
        test::TempDir tree;
        fs::create_directories(tree.path() / "b/p/src");
        if (row.isFolder) fs::create_directories(tree.path() / "b/p" / row.entry);
        else tree.write(fs::path("b/p") / row.entry, "{}");
        Cache fresh;
        std::optional<std::string> found =
            ProjectRoots::root((tree.path() / "b/p/src/a.c").string(), (tree.path() / "b").string(), fresh);
        EXPECT_EQ(found, row.isRoot ? std::optional((tree.path() / "b/p").string()) : std::nullopt);
    }
}

TEST_F(ProjectRootsTest, TheInnermostProjectWins) {
    folder("b/outer/.git");
    folder("b/outer/vendor/inner/lib");
    dir.write("b/outer/vendor/inner/package.json", "{}");
    EXPECT_EQ(rootOf("b/outer/vendor/inner/lib/x.js", "b"), at("b/outer/vendor/inner"));
    // The first search stopped at inner, so vendor is not cached yet. This one lists vendor, finds
    // no marker and goes on to outer.
    EXPECT_EQ(rootOf("b/outer/vendor/y.js", "b"), at("b/outer"));
}

TEST_F(ProjectRootsTest, NoMarkerCachesEveryVisitedFolderAsNoProject) {
    folder("b/docs/2024/may");
    EXPECT_EQ(rootOf("b/docs/2024/may/a.txt", "b"), std::nullopt);
    EXPECT_EQ(cache, (Cache{{at("b/docs/2024/may"), std::nullopt},
                            {at("b/docs/2024"), std::nullopt},
                            {at("b/docs"), std::nullopt}}));

    // Later files in any of them are answered without listing: a marker added
    // now goes unseen.
    folder("b/docs/2024/.git");
    EXPECT_EQ(rootOf("b/docs/2024/b.txt", "b"), std::nullopt);
    EXPECT_EQ(cache.size(), 3u);
}

TEST_F(ProjectRootsTest, NeverListsTheBoundaryOrAnythingAbove) {
    folder("b/.git");
    folder("b/notes");
    // Puts a marker above the boundary in addition to the one in the boundary, so climbing one or
    // two folders too far would give a root.
    dir.write("package.json", "{}");
    EXPECT_EQ(rootOf("b/notes/a.txt", "b"), std::nullopt);
    EXPECT_EQ(cache, (Cache{{at("b/notes"), std::nullopt}}));
}

TEST_F(ProjectRootsTest, AFileInOrOutsideTheBoundaryHasNoRootAndLeavesTheCacheAlone) {
    folder("b/.git");
    folder("elsewhere/p/.git");
    // The file lies directly in the boundary, so no folder is left to examine, and the boundary's
    // own .git does not count.
    EXPECT_EQ(rootOf("b/a.c", "b"), std::nullopt);
    EXPECT_EQ(rootOf("elsewhere/p/a.c", "b"), std::nullopt);
    EXPECT_TRUE(cache.empty());
}

// Regression: the boundary was a plain text prefix, so a project in
// /home/anna counted as lying inside the home folder /home/ann.
TEST_F(ProjectRootsTest, TheBoundaryIsTestedAtAPathBoundary) {
    folder("home/anna/p/.git");
    EXPECT_EQ(rootOf("home/anna/p/main.c", "home/ann"), std::nullopt);
    EXPECT_TRUE(cache.empty());

    folder("home/ann/p/.git");
    Cache fresh;
    // A trailing slash on the boundary makes no difference, and a project that does lie inside is
    // still found.
    EXPECT_EQ(ProjectRoots::root(at("home/ann/p/main.c"), at("home/ann") + "/", fresh), at("home/ann/p"));
}

TEST_F(ProjectRootsTest, AFolderThatCannotBeListedCountsAsEmpty) {
    folder("b/p/.git");
    // Neither gone nor deeper exists. The search passes over both and reaches the marked folder,
    // and the missing folders are cached like any others.
    EXPECT_EQ(rootOf("b/p/gone/deeper/a.c", "b"), at("b/p"));
    EXPECT_EQ(cache.at(at("b/p/gone/deeper")), at("b/p"));
}

TEST_F(ProjectRootsTest, WithoutABoundaryTheHomeFolderIsTheBoundary) {
    // Points HOME at a folder of the test, so the result does not depend on the account that runs
    // it.
    test::ScopedEnvironment home("HOME", folder("home/user"));
    // A marker in the home folder itself must not turn everything below it into one project; the
    // Documents lookup checks this.
    folder("home/user/.git");
    folder("home/user/code/app/.git");
    folder("home/user/Documents");
    EXPECT_EQ(ProjectRoots::root(at("home/user/code/app/main.c"), std::nullopt, cache), at("home/user/code/app"));
    EXPECT_EQ(ProjectRoots::root(at("home/user/Documents/a.txt"), std::nullopt, cache), std::nullopt);
    // Lies outside the home folder and so has no root, as with an explicit boundary.
    EXPECT_EQ(ProjectRoots::root(at("home/other/p/a.txt"), std::nullopt, cache), std::nullopt);
}

TEST(ProjectRootsKinds, SourceAndDocumentationNeedAProject) {
    // An empty root means the file belongs to no project, which makes both answers false. The rows
    // also show that the extension is compared without regard to case (README.MD), that Makefile
    // counts as source without having one, and that ".md" is a bare name with no extension, hence
    // neither kind.
    struct Row {
        const char* path;
        const char* root;
        bool source;
        bool documentation;
    } rows[] = {
        {"/p/README.MD", "/p", false, true},
        {"/p/README.MD", "", false, false},
        {"/p/src/main.c", "/p", true, false},
        {"/p/src/main.c", "", false, false},
        {"/p/Makefile", "/p", true, false},
        {"/p/docs/guide.rst", "/p", false, true},
        {"/p/notes.txt", "/p", false, true},
        {"/p/photo.jpg", "/p", false, false},
        {"/p/.md", "/p", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " in '" + row.root + "'");
        EXPECT_EQ(ProjectRoots::isProjectSource(row.path, row.root), row.source);
        EXPECT_EQ(ProjectRoots::isProjectDocumentation(row.path, row.root), row.documentation);
    }
}

}  // namespace
}  // namespace quarn
