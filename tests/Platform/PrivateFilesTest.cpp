// Owner-only files and folders: made so whatever the umask, older wider ones
// tightened (never widened), links and other users' paths left as they are.
#include "Platform/Linux/PrivateFiles.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/FileModes.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// 0277 takes even the owner's bits away from what open and mkdir are given.
class PrivateFilesUnderUmask : public test::UnderUmask {};

// Under umask 0277 a folder asked for with 0700 would come out as 0500, and a file asked for with
// 0600 as 0400, so the exact modes below can't come from the creation call alone.
TEST_P(PrivateFilesUnderUmask, MakesFoldersAndFilesOwnerOnly) {
    const fs::path kept = dir_.path() / "kept";
    fs::create_directory(kept);
    // The mode is set explicitly because the umask also cuts what create_directory gives. This
    // folder stands for one that was there before: makeFolders has to leave it at 0755 and
    // restrict only the folders it makes below it.
    test::setMode(kept, 0755);
    ASSERT_TRUE(PrivateFiles::makeFolders(kept / "made" / "deeper"));
    ASSERT_TRUE(PrivateFiles::makeFolders(kept / "made" / "deeper")) << "an existing folder is fine";
    ASSERT_TRUE(PrivateFiles::replace(kept / "made" / "replaced", {"one ", "two"}));
    // The file doesn't exist yet, so open has to create it although only O_WRONLY is passed.
    ASSERT_TRUE(PrivateFiles::open(kept / "made" / "opened", O_WRONLY));

    const struct {
        const char* path;
        unsigned mode;
    } rows[] = {{"kept", 0755}, {"kept/made", 0700}, {"kept/made/deeper", 0700},
                {"kept/made/replaced", 0600}, {"kept/made/opened", 0600}};
    for (const auto& row : rows) EXPECT_EQ(test::modeOf(dir_.path() / row.path), row.mode) << row.path;
    EXPECT_EQ(test::fileContents(kept / "made" / "replaced"), "one two");
    // The three entries are deeper, replaced and opened; a temporary file left behind by replace
    // would be a fourth.
    EXPECT_EQ(std::distance(fs::directory_iterator(kept / "made"), fs::directory_iterator()), 3)
        << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Umasks, PrivateFilesUnderUmask, testing::Values(022, 0, 0277));

TEST(PrivateFiles, TightensWhatOthersCouldReadAndNeverWidens) {
    test::TempDir dir;
    // The mode afterwards is the one before with the bits of group and others cleared: 0755
    // becomes 0700 and keeps the owner's execute bit, while 0400 stays 0400 and isn't raised to
    // 0600.
    const struct {
        const char* name;
        bool folder;
        unsigned before, after;
    } rows[] = {
        {"file 0644", false, 0644, 0600}, {"file 0666", false, 0666, 0600}, {"file 0755", false, 0755, 0700},
        {"file 0400", false, 0400, 0400}, {"file 0600", false, 0600, 0600}, {"folder 0755", true, 0755, 0700},
        {"folder 0711", true, 0711, 0700}, {"folder 0500", true, 0500, 0500},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = dir.path() / row.name;
        if (row.folder)
            fs::create_directory(path);
        else
            dir.write(row.name, "x");
        test::setMode(path, row.before);
        PrivateFiles::tighten(path);
        EXPECT_EQ(test::modeOf(path), row.after);
        // The open check is for files only, and a row whose mode doesn't change would show
        // nothing.
        if (row.folder || row.before == row.after) continue;
        // Puts the wide mode back, so that the next check sees what open does on its own and not
        // what tighten did above.
        test::setMode(path, row.before);
        EXPECT_TRUE(PrivateFiles::open(path, O_RDONLY)) << "opening tightens too";
        EXPECT_EQ(test::modeOf(path), row.after);
    }
    // A path that isn't there is passed over: no error, and nothing created.
    PrivateFiles::tighten(dir.path() / "absent");
    EXPECT_FALSE(fs::exists(dir.path() / "absent"));
}

TEST(PrivateFiles, ALinkIsNeitherFollowedNorTightened) {
    test::TempDir dir;
    const fs::path target = dir.write("target", "theirs");
    test::setMode(target, 0644);
    fs::create_symlink(target, dir.path() / "link");
    // A chmod through the link would change the target's mode, which is checked once both tighten
    // and open have been tried on the link.
    PrivateFiles::tighten(dir.path() / "link");
    EXPECT_FALSE(PrivateFiles::open(dir.path() / "link", O_WRONLY));
    EXPECT_EQ(test::modeOf(target), 0644u);
    ASSERT_TRUE(PrivateFiles::replace(dir.path() / "link", {"ours"}));
    EXPECT_FALSE(fs::is_symlink(dir.path() / "link")) << "the link itself is replaced";
    // The target still holds its old text, so replace put a new file in the link's place instead
    // of writing through it.
    EXPECT_EQ(test::fileContents(target), "theirs");
}

// Root can change any file's mode, so ownership is checked, not left to chmod.
TEST(PrivateFiles, AnotherUsersFileIsUsedAsItIsAndToldOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    test::TempDir dir;
    const fs::path theirs = dir.write("theirs", "x");
    test::setMode(theirs, 0644);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    // The capture spans all three calls, so the exact comparison below also proves that the
    // message comes once and not once per call.
    testing::internal::CaptureStderr();
    PrivateFiles::tighten(theirs);
    EXPECT_TRUE(PrivateFiles::open(theirs, O_RDONLY));
    PrivateFiles::tighten(theirs);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::modeOf(theirs), 0644u);
    EXPECT_EQ(told, "quarn: " + theirs.string() + " belongs to another user; it is used as it is (mode 0644)\n");
}

}  // namespace
}  // namespace quarn
