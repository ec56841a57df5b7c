#include "Platform/Linux/MappedFile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/TempDir.hpp"

namespace quarn {
namespace {

std::string_view textOf(const MappedFile& file) {
    return {reinterpret_cast<const char*>(file.bytes().data()), file.bytes().size()};
}

TEST(MappedFile, TryOpenMapsAFileWholeOrGivesNone) {
    test::TempDir dir;
    const auto kept = dir.write("kept", "the rows as written");
    const auto empty = dir.write("empty", "");
    auto file = MappedFile::tryOpen(kept);
    ASSERT_TRUE(file);
    EXPECT_EQ(textOf(*file), "the rows as written");
    // Hints never fail, whatever the range's alignment.
    file->advise(file->bytes().subspan(4), MappedFile::Access::sequential);
    file->advise(file->bytes(), MappedFile::Access::random);
    auto none = MappedFile::tryOpen(empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->bytes().empty());
    none->advise(none->bytes(), MappedFile::Access::sequential);
    EXPECT_FALSE(MappedFile::tryOpen(dir.path() / "missing"));
    EXPECT_FALSE(MappedFile::tryOpen(dir.path()));  // a folder
}

// Writers of mapped files write a new file and rename it over the old one:
// a mapping made before keeps the old bytes.
TEST(MappedFile, AMappingOutlivesTheRenameOfANewFileOverIt) {
    test::TempDir dir;
    const auto path = dir.write("kept", "old bytes");
    auto old = MappedFile::tryOpen(path);
    ASSERT_TRUE(old);
    dir.write("kept.new", "new bytes, longer");
    std::filesystem::rename(dir.path() / "kept.new", path);
    EXPECT_EQ(textOf(*old), "old bytes");
    auto current = MappedFile::tryOpen(path);
    ASSERT_TRUE(current);
    EXPECT_EQ(textOf(*current), "new bytes, longer");
}

}  // namespace
}  // namespace quarn
