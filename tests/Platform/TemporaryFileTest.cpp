// Temporary files of our own: where they go, what they hold, and that each
// goes away exactly once.
#include "Platform/Linux/TemporaryFile.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

using test::fileContents;

TEST(TemporaryFileTest, TheFolderIsTMPDIRElseTmp) {
    test::ScopedEnvironment environment;
    // This folder need not exist: folder() only answers where files would go.
    environment.set("TMPDIR", "/somewhere/else");
    EXPECT_EQ(TemporaryFile::folder(), fs::path("/somewhere/else"));
    // Set but empty counts the same as unset.
    environment.set("TMPDIR", "");
    EXPECT_EQ(TemporaryFile::folder(), fs::path("/tmp"));
    environment.unset("TMPDIR");
    EXPECT_EQ(TemporaryFile::folder(), fs::path("/tmp"));
}

TEST(TemporaryFileTest, HoldsTheBytesUnderAFreshNameAndGoesOnce) {
    test::TempDir dir;
    test::ScopedEnvironment environment("TMPDIR", dir.path().string());
    std::set<fs::path> names;
    std::optional<TemporaryFile> kept;
    for (int i = 0; i < 3; ++i) {
        // The explicit length keeps the zero byte; built from the literal alone, the string would
        // end after "a".
        auto file = TemporaryFile::write("quarn-test-", ".bin", std::string("a\0b", 3));
        ASSERT_TRUE(file);
        EXPECT_EQ(fileContents(file->path()), std::string("a\0b", 3));
        names.insert(file->path());
        kept = std::move(file);  // the previous one is removed, the moved-from one removes nothing
    }
    // Three different names, although prefix and suffix were the same each time.
    EXPECT_EQ(names.size(), 3u);
    ASSERT_TRUE(kept);
    // Of three files written only the last remains: each assignment to kept removed the file it
    // held before.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // A copy of the path, since it is needed after the object that owns it is gone.
    const fs::path last = kept->path();
    kept.reset();
    EXPECT_FALSE(fs::exists(last));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TemporaryFileTest, NothingWhenTheFolderCannotTakeIt) {
    test::TempDir dir;
    // The missing folder is not created on demand; the write answers nothing, and the caller has
    // to check for that.
    test::ScopedEnvironment environment("TMPDIR", (dir.path() / "missing").string());
    EXPECT_FALSE(TemporaryFile::write("quarn-test-", ".bin", "x"));
}

}  // namespace
}  // namespace quarn
