#include "Platform/Files/DirectoryEnumerator.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Relative paths of a whole walk; folders named in `skip` are not entered.
std::vector<std::string> walk(const fs::path& root, DirectoryEnumerator::Hidden hidden,
                              const std::vector<std::string>& skip = {}) {
    auto enumerator = DirectoryEnumerator::open(root, hidden);
    EXPECT_TRUE(enumerator.has_value());
    std::vector<std::string> seen;
    while (auto entry = enumerator->next()) {
        const std::string relative = entry->path.lexically_relative(root).string();
        seen.push_back(relative);
        if (std::find(skip.begin(), skip.end(), relative) != skip.end()) enumerator->skipDescendants();
    }
    return seen;
}

//   root/
//     b.txt
//     a/ x.txt, .h.txt, sub/ y.txt
//     .hidden/ z.txt
//     c/ deep.txt
TEST(DirectoryEnumerator, WalksDepthFirstInNameOrder) {
    test::TempDir dir;
    for (const char* file : {"b.txt", "a/x.txt", "a/.h.txt", "a/sub/y.txt", ".hidden/z.txt", "c/deep.txt"}) {
        dir.write(file, "x");
    }
    using H = DirectoryEnumerator::Hidden;
    EXPECT_EQ(walk(dir.path(), H::Skip),
              (std::vector<std::string>{"a", "a/sub", "a/sub/y.txt", "a/x.txt", "b.txt", "c", "c/deep.txt"}));
    EXPECT_EQ(walk(dir.path(), H::Include),
              (std::vector<std::string>{".hidden", ".hidden/z.txt", "a", "a/.h.txt", "a/sub", "a/sub/y.txt",
                                        "a/x.txt", "b.txt", "c", "c/deep.txt"}));
    EXPECT_EQ(walk(dir.path(), H::Skip, {"a"}), (std::vector<std::string>{"a", "b.txt", "c", "c/deep.txt"}));
}

TEST(DirectoryEnumerator, NeverFollowsLinksAndReportsEachKind) {
    test::TempDir dir;
    dir.write("real/file.txt", "abc");
    fs::create_directory_symlink(dir.path(), dir.path() / "real" / "loop");
    fs::create_symlink(dir.path() / "real" / "file.txt", dir.path() / "link.txt");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);

    auto enumerator = DirectoryEnumerator::open(dir.path(), DirectoryEnumerator::Hidden::Skip);
    ASSERT_TRUE(enumerator);
    std::vector<std::pair<std::string, ResourceValues::Kind>> seen;
    while (auto entry = enumerator->next()) {
        ASSERT_TRUE(entry->values);
        seen.emplace_back(entry->path.lexically_relative(dir.path()).string(), entry->values->kind);
        if (entry->path.filename() == "file.txt") {
            EXPECT_EQ(entry->values->fileSize, 3);
            EXPECT_GT(entry->values->modifiedAt.value_or(0), 1e9);
        }
    }
    using K = ResourceValues::Kind;
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, K>>{{"link.txt", K::SymbolicLink},
                                                             {"pipe", K::Other},
                                                             {"real", K::Directory},
                                                             {"real/file.txt", K::RegularFile},
                                                             {"real/loop", K::SymbolicLink}}));
}

TEST(DirectoryEnumerator, PassesOverUnreadableFoldersAndMissingRoots) {
    test::TempDir dir;
    dir.write("locked/secret.txt", "x");
    dir.write("open.txt", "x");
    EXPECT_FALSE(DirectoryEnumerator::open(dir.path() / "missing", DirectoryEnumerator::Hidden::Skip));
    EXPECT_FALSE(DirectoryEnumerator::open(dir.path() / "open.txt", DirectoryEnumerator::Hidden::Skip));
    fs::permissions(dir.path() / "locked", fs::perms::none);
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    EXPECT_EQ(walk(dir.path(), DirectoryEnumerator::Hidden::Skip), (std::vector<std::string>{"locked", "open.txt"}));
}

}  // namespace
}  // namespace quarn
