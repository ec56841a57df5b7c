#include "QuarnKit/Support/MappedFile.hpp"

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

TEST(MappedFile, MapsAFileWholeAndNothingElse) {
    test::TempDir dir;
    const std::string path = (dir.path() / "kept").string();
    std::ofstream(path, std::ios::binary) << "the rows as written";
    std::ofstream(dir.path() / "empty", std::ios::binary);
    for (auto access : {MappedFile::Access::sequential, MappedFile::Access::random}) {
        auto file = MappedFile::open(path, access);
        ASSERT_TRUE(file);
        EXPECT_EQ(textOf(*file), "the rows as written");
        file->advise(4, 100, access);  // beyond the end: widened and cut, never refused
    }
    EXPECT_FALSE(MappedFile::open((dir.path() / "empty").string(), MappedFile::Access::random));
    EXPECT_FALSE(MappedFile::open((dir.path() / "missing").string(), MappedFile::Access::random));
    EXPECT_FALSE(MappedFile::open(dir.path().string(), MappedFile::Access::random));  // a folder
}

// The writers of mapped files write a new file and rename it over the old
// one: a mapping made before keeps the old bytes.
TEST(MappedFile, AMappingOutlivesTheRenameOfANewFileOverIt) {
    test::TempDir dir;
    const std::string path = (dir.path() / "kept").string();
    std::ofstream(path, std::ios::binary) << "old bytes";
    auto old = MappedFile::open(path, MappedFile::Access::sequential);
    ASSERT_TRUE(old);
    std::ofstream(path + ".new", std::ios::binary) << "new bytes, longer";
    std::filesystem::rename(path + ".new", path);
    EXPECT_EQ(textOf(*old), "old bytes");
    auto current = MappedFile::open(path, MappedFile::Access::sequential);
    ASSERT_TRUE(current);
    EXPECT_EQ(textOf(*current), "new bytes, longer");
}

}  // namespace
}  // namespace quarn
