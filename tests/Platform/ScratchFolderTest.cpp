// Private scratch folders: where they may go, that their names cannot be
// planted in advance, and that nothing outside them is ever written or
// removed, whatever their contents are swapped for.
#include "Platform/Linux/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>


#include "Platform/Linux/PosixError.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

using test::fileContents;

// Uses lstat so that a link would be reported as itself and not as its target. The mask drops the
// file type but keeps the setuid, setgid and sticky bits, so comparing with 0700 also shows that
// none of these is set.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Sets the permissions in a second step because creation is subject to the umask: with a umask of
// 022, a folder meant to be 0777 would come out as 0755.
fs::path makeFolder(const fs::path& path, fs::perms perms) {
    fs::create_directories(path);
    fs::permissions(path, perms);
    return path;
}

TEST(ScratchFolderTest, IsPrivateFreshAndGoesWithEverythingInIt) {
    test::TempDir place;
    // The prefix and the process id make a name that others could work out beforehand; the folders
    // made below must neither reuse it nor fail because of it.
    const fs::path planted = place.path() / ("quarn-watch-" + std::to_string(::getpid()));
    fs::create_directory(planted);
    place.write(planted.filename() / "keep.txt", "theirs");

    fs::path made;
    {
        // The folders live in an inner scope so that the checks after it see what their
        // destructors leave behind.
        ScratchFolder first = ScratchFolder::make(place.path(), "quarn-watch-");
        ScratchFolder second = ScratchFolder::make(place.path(), "quarn-watch-");
        made = first.path();
        EXPECT_NE(first.path(), second.path());
        EXPECT_NE(first.path(), planted);
        EXPECT_EQ(first.path().parent_path(), place.path());
        EXPECT_EQ(first.path().filename().string().rfind("quarn-watch-", 0), 0u);
        EXPECT_EQ(first.path().filename().string().size(), std::string("quarn-watch-").size() + 6);
        EXPECT_EQ(modeOf(first.path()), 0700u);

        ASSERT_TRUE(first.makeFolders("dist/deep"));
        EXPECT_TRUE(first.writeFile("dist/deep/a.txt", "alpha"));
        EXPECT_TRUE(first.writeFile("seed.txt", "one"));
        EXPECT_TRUE(first.writeFile("seed.txt", "two"));
        EXPECT_EQ(fileContents(first.path() / "seed.txt"), "two");
        // Counts only the top level, which is dist and seed.txt; a.txt lies deeper and is not
        // visited.
        EXPECT_EQ(std::distance(fs::directory_iterator(first.path()), fs::directory_iterator()), 2)
            << "no half-written file is left beside the written one";
        // Ownership passes to moved, which is destroyed first and removes the folder. The emptied
        // first is destroyed last and has nothing left to remove.
        ScratchFolder moved = std::move(first);
        EXPECT_TRUE(first.path().empty());
        EXPECT_EQ(moved.path(), made);
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(fileContents(planted / "keep.txt"), "theirs") << "a planted folder of the same prefix is not touched";
}

TEST(ScratchFolderTest, APlaceThatCannotTakeItThrows) {
    test::TempDir place;
    // The place itself must already exist; make reports the failure instead of creating it.
    EXPECT_THROW(static_cast<void>(ScratchFolder::make(place.path() / "missing", "quarn-watch-")), PosixError);
}

TEST(ScratchFolderTest, RemovalLeavesTheTargetsOfLinksInsideAlone) {
    test::TempDir outside;
    const fs::path outsideFile = outside.write("precious.txt", "keep me");
    outside.write("tree/inner.txt", "keep me too");

    test::TempDir place;
    ScratchFolder scratch = ScratchFolder::make(place.path(), "quarn-watch-");
    ASSERT_TRUE(scratch.makeFolders("dist"));
    fs::create_directory_symlink(outside.path() / "tree", scratch.path() / "linked-folder");
    fs::create_symlink(outsideFile, scratch.path() / "dist" / "linked-file");
    // Remembered now because remove() clears the path.
    const fs::path made = scratch.path();

    EXPECT_TRUE(scratch.remove());
    EXPECT_TRUE(scratch.path().empty());
    // symlink_status looks at the entry itself, so even a dangling link left under this name would
    // count as still existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
    EXPECT_EQ(fileContents(outsideFile), "keep me");
    EXPECT_EQ(fileContents(outside.path() / "tree/inner.txt"), "keep me too");
}

// Works through one folder in stages, and dist stays a link to the outside folder until the last
// removal. Each refusal is followed by a look at the outside files, since a false result alone
// would not prove that nothing was touched.
TEST(ScratchFolderTest, WritesAndRemovalsNeverFollowAnEntrySwappedForALink) {
    test::TempDir outside;
    const fs::path outsideFile = outside.write("target.txt", "outside");

    test::TempDir place;
    ScratchFolder scratch = ScratchFolder::make(place.path(), "quarn-watch-");
    // A file replaced by a link is replaced in turn, not written through.
    fs::create_symlink(outsideFile, scratch.path() / "invoice.txt");
    EXPECT_TRUE(scratch.writeFile("invoice.txt", "inside"));
    EXPECT_FALSE(fs::is_symlink(scratch.path() / "invoice.txt"));
    EXPECT_EQ(fileContents(outsideFile), "outside");
    // A folder replaced by a link is not entered.
    fs::create_directory_symlink(outside.path(), scratch.path() / "dist");
    EXPECT_FALSE(scratch.writeFile("dist/bundle.txt", "inside"));
    EXPECT_FALSE(scratch.makeFolders("dist/sub"));
    // target.txt does exist behind the link, so following dist would have deleted it.
    EXPECT_FALSE(scratch.removeFile("dist/target.txt"));
    EXPECT_FALSE(fs::exists(outside.path() / "bundle.txt"));
    EXPECT_FALSE(fs::exists(outside.path() / "sub"));
    EXPECT_EQ(fileContents(outsideFile), "outside");
    // A file replaced by a folder: the write fails and nothing is lost.
    fs::create_directory(scratch.path() / "round1.txt");
    EXPECT_FALSE(scratch.writeFile("round1.txt", "x"));
    EXPECT_FALSE(scratch.removeFile("round1.txt"));
    // Paths that leave the folder are refused.
    EXPECT_FALSE(scratch.writeFile("../escape.txt", "x"));
    // Joining an absolute path to a folder with operator/ discards the folder, so a plain join
    // would write straight to the outside path.
    EXPECT_FALSE(scratch.writeFile(outside.path() / "escape.txt", "x"));
    EXPECT_FALSE(fs::exists(place.path() / "escape.txt"));
    // A link may be removed when it is the last part of the path, but it is not passed through on
    // the way to something else, as dist/target.txt showed.
    EXPECT_TRUE(scratch.removeFile("dist"));  // the link itself
    EXPECT_TRUE(fs::exists(outsideFile));
}

// Whatever is wrong with the runtime folder, the outcome is a shorter list and not an error: the
// temporary folder remains as the only place.
TEST(ScratchFolderTest, TheRuntimeFolderComesFirstOnlyWhenItIsPrivate) {
    test::TempDir base;
    // Open to everyone and still expected in each row, so the demand for privacy applies to the
    // runtime folder only.
    const fs::path tmp = makeFolder(base.path() / "tmp", fs::perms::all);
    const fs::path good = makeFolder(base.path() / "run-good", fs::perms::owner_all);
    // Mode 0755: others may look but not write, and that is already enough to be passed over.
    const fs::path open = makeFolder(base.path() / "run-open", fs::perms::owner_all | fs::perms::group_read |
                                                                 fs::perms::group_exec | fs::perms::others_read |
                                                                 fs::perms::others_exec);
    // The target would be accepted under its own name, so this row fails only because the path is
    // a link.
    fs::create_directory_symlink(good, base.path() / "run-link");
    base.write("run-file", "x");
    struct Row {
        const char* name;
        std::optional<fs::path> runtime;
        std::vector<fs::path> expected;
    };
    const Row rows[] = {
        {"a private folder", good, {good, tmp}},
        {"readable by others", open, {tmp}},
        {"a link to a private folder", base.path() / "run-link", {tmp}},
        {"a file", base.path() / "run-file", {tmp}},
        {"missing", base.path() / "run-missing", {tmp}},
        {"relative", fs::path("run-good"), {tmp}},
        {"unset", std::nullopt, {tmp}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::ScopedEnvironment environment("TMPDIR", tmp.string());
        // Unsetting matters for the last row, as the session running the tests may have a runtime
        // folder of its own that would otherwise show up in the list.
        if (row.runtime) environment.set("XDG_RUNTIME_DIR", row.runtime->string());
        else environment.unset("XDG_RUNTIME_DIR");
        EXPECT_EQ(ScratchFolder::places(), row.expected);
    }
}

}  // namespace
}  // namespace quarn
