#include "Platform/Files/DirectoryEnumerator.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Platform/Linux/DescriptorLimit.hpp"
#include "support/FolderChain.hpp"
#include "support/PeakHeap.hpp"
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
        const std::string relative = enumerator->relativePath();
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
        seen.emplace_back(enumerator->relativePath(), entry->values->kind);
        EXPECT_EQ(enumerator->path(), dir.path() / seen.back().first);
        if (entry->name == "file.txt") {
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

TEST(DirectoryEnumerator, HasNoWalkOfAMissingRootOrOfAFile) {
    test::TempDir dir;
    dir.write("open.txt", "x");
    EXPECT_FALSE(DirectoryEnumerator::open(dir.path() / "missing", DirectoryEnumerator::Hidden::Skip));
    EXPECT_FALSE(DirectoryEnumerator::open(dir.path() / "open.txt", DirectoryEnumerator::Hidden::Skip));
}

constexpr uid_t kNobody = 65534;

// Gives up root's rights for nobody's, so that folder modes bind the
// process; false when they cannot be given up.
bool becomeNobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0; }

// True iff a process that folder modes bind can list `folder`: this one
// when it is not root, else nobody, as a child tries.
bool listableBoundByModes(const fs::path& folder) {
    if (::geteuid() != 0) return true;
    const pid_t child = ::fork();
    if (child == 0) std::_Exit(becomeNobody() && ::access(folder.c_str(), R_OK | X_OK) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Walks `root` bound by folder modes (root becomes nobody first), prints the
// names it found and the folders it could not read, and ends the process.
[[noreturn]] void walkBoundByModes(const fs::path& root) {
    if (::geteuid() == 0 && !becomeNobody()) std::_Exit(2);
    auto enumerator = DirectoryEnumerator::open(root, DirectoryEnumerator::Hidden::Skip);
    if (!enumerator) std::_Exit(3);
    std::string seen;
    while (auto entry = enumerator->next()) seen += entry->name + " ";
    std::fprintf(stderr, "seen %sunreadable %d\n", seen.c_str(), enumerator->unreached().unreadable);
    std::_Exit(0);
}

// A folder that can be listed but not entered (mode 0644) lost its files
// without a word: its entries could not be examined, and it counted as read.
//   root/
//     open.txt
//     locked/ secret.txt   mode 0000: cannot be listed
//     listed/ secret.txt   mode 0644: listed, not entered
TEST(DirectoryEnumerator, CountsTheFoldersItCannotReadOrEnter) {
    test::TempDir dir;
    for (const char* file : {"locked/secret.txt", "listed/secret.txt", "open.txt"}) dir.write(file, "x");
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    fs::permissions(dir.path() / "locked", fs::perms::none);
    fs::permissions(dir.path() / "listed", static_cast<fs::perms>(0644));
    if (!listableBoundByModes(dir.path()))
        GTEST_SKIP() << "root cannot become a user that folder modes bind, or that user cannot reach " << dir.path();
    EXPECT_EXIT(walkBoundByModes(dir.path()), ::testing::ExitedWithCode(0), "^seen listed locked open.txt unreadable 2\n$");
}

// The files of a whole walk, each as "<name>@<level>" (level 1: an entry of
// the root), and what the walk left out.
struct WalkedFiles {
    std::vector<std::string> files;
    DirectoryEnumerator::Unreached unreached;
};

WalkedFiles walkFiles(const fs::path& root) {
    WalkedFiles walked;
    auto enumerator = DirectoryEnumerator::open(root, DirectoryEnumerator::Hidden::Skip);
    EXPECT_TRUE(enumerator.has_value());
    while (auto entry = enumerator->next()) {
        if (!entry->values || !entry->values->isRegularFile()) continue;
        const std::string relative = enumerator->relativePath();
        walked.files.push_back(entry->name + "@" + std::to_string(std::count(relative.begin(), relative.end(), '/') + 1));
    }
    walked.unreached = enumerator->unreached();
    return walked;
}

// A chain of folders thousands deep (a few KB on disk) once cost the walk
// gigabytes: a path per open level, each as long as the depth. The walk
// returns what lies 256 levels down, enters no folder there, counts the one
// it leaves, and holds little memory on the way.
TEST(DirectoryEnumerator, StopsAtTheDepthBoundOfADeepChainHoldingLittle) {
    test::TempDir dir;
    ASSERT_TRUE(test::makeFolderChain(dir.path(), 6000, "d",
                                      {{0, {"top.txt", "x"}},
                                       {255, {"last.txt", "x"}},
                                       {256, {"below.txt", "x"}},
                                       {6000, {"bottom.txt", "x"}}}));
    WalkedFiles walked;
    const long long peak = test::peakHeapDuring([&] { walked = walkFiles(dir.path()); });
    EXPECT_EQ(walked.files, (std::vector<std::string>{"last.txt@256", "top.txt@1"}));
    EXPECT_EQ(walked.unreached, (DirectoryEnumerator::Unreached{.tooDeep = 1}));
    if (test::kCanWatchHeap) {
        EXPECT_LT(peak, 1 << 20);
    }
}

// open(2) takes paths of up to PATH_MAX - 1 bytes: a file whose path is that
// long is returned and opens; one byte longer, or below a folder whose path
// is too long, is counted and not returned.
TEST(DirectoryEnumerator, CountsWhatNoPathCanName) {
    test::TempDir dir;
    const std::string folder(200, 'd');
    const std::size_t rootPrefix = dir.path().native().size() + 1;
    // Folders of 200 bytes down to where between 2 and 202 bytes are left for
    // a name in the deepest one.
    std::size_t levels = (PATH_MAX - 1 - rootPrefix) / (folder.size() + 1);
    std::size_t room = PATH_MAX - 1 - rootPrefix - levels * (folder.size() + 1);
    if (room < 2) {
        --levels;
        room += folder.size() + 1;
    }
    ASSERT_TRUE(test::makeFolderChain(dir.path(), int(levels), folder, {{int(levels), {std::string(room, 'f'), "fits"}}}));
    fs::path deepest = dir.path();
    for (std::size_t i = 0; i < levels; ++i) deepest /= folder;
    ASSERT_TRUE(test::makeFolderChain(deepest, 0, folder, {{0, {std::string(room + 1, 'g'), "one byte too long"}}}));
    ASSERT_TRUE(test::makeFolderChain(deepest, 1, std::string(room + 1, 'h'), {{1, {"below.txt", "x"}}}));

    auto enumerator = DirectoryEnumerator::open(dir.path(), DirectoryEnumerator::Hidden::Skip);
    ASSERT_TRUE(enumerator);
    std::vector<std::string> files;
    while (auto entry = enumerator->next()) {
        if (!entry->values || !entry->values->isRegularFile()) continue;
        files.push_back(entry->name);
        const std::string path = enumerator->path().native();
        EXPECT_EQ(path.size(), std::size_t(PATH_MAX - 1));
        EXPECT_GE(FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)).get(), 0) << std::strerror(errno);
    }
    EXPECT_EQ(files, std::vector<std::string>{std::string(room, 'f')});
    EXPECT_EQ(enumerator->unreached(), (DirectoryEnumerator::Unreached{.tooLong = 2}));
}

// A desktop session may start a program with a soft limit of a few hundred
// descriptors, and the walk holds one per level: a file 256 levels down was
// lost without a word. Raised to the hard limit, the walk finds it; left
// low, it counts the folder it could not open.
struct LowLimitRow {
    const char* name;
    bool raise;
    const char* outcome;
};

class DirectoryEnumeratorUnderALowLimit : public ::testing::TestWithParam<LowLimitRow> {};

// Walks `root` with a soft descriptor limit of 256 (raised to the hard one
// when `raise`), prints what it found and ends the process.
[[noreturn]] void walkUnderALowLimit(const fs::path& root, bool raise) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 256;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
    if (raise && DescriptorLimit::raiseToHard() != limit.rlim_max) std::_Exit(3);
    const WalkedFiles walked = walkFiles(root);
    std::fprintf(stderr, "found %zu, out of descriptors %d\n", walked.files.size(), walked.unreached.noDescriptor);
    std::_Exit(0);
}

TEST_P(DirectoryEnumeratorUnderALowLimit, FindsOrCountsAFileDeepDown) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1024) GTEST_SKIP() << "the hard descriptor limit is itself low";
    test::TempDir dir;
    ASSERT_TRUE(test::makeFolderChain(dir.path(), 255, "d", {{255, {"deep.txt", "x"}}}));
    EXPECT_EXIT(walkUnderALowLimit(dir.path(), GetParam().raise), ::testing::ExitedWithCode(0), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(, DirectoryEnumeratorUnderALowLimit,
                         ::testing::Values(LowLimitRow{"Raised", true, "found 1, out of descriptors 0"},
                                           LowLimitRow{"LeftLow", false, "found 0, out of descriptors 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn
