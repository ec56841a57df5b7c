#include "Platform/FileEvents/ChangeScan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/FileEvents/FileEventID.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

// Gives `path` a modification time `seconds` since 1970 (change times cannot
// be set, so the tests put the cursor in the future instead).
void setModified(const std::filesystem::path& path, double seconds) {
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::set<std::string> scanned(const ChangeScan::Options& options) {
    std::set<std::string> found;
    ChangeScan::scan(options, [&](std::string path) { EXPECT_TRUE(found.insert(std::move(path)).second); });
    return found;
}

// root/
//   known.txt         known, old times          -> not reported
//   fresh.txt         known, modified later     -> reported
//   unknown.txt       not known                 -> reported
//   moved/            folder changed later
//     inside.txt      known, old                -> reported (its folder changed)
//   quiet/
//     deep.txt        known, old                -> not reported
//   node_modules/x.js not known, skipped folder -> not reported
//   link -> quiet     symbolic link to a folder -> reported as an entry, not entered
TEST(ChangeScan, ReportsWhatChangedSinceTheCursorOrIsUnknown) {
    test::TempDir dir;
    std::string root = dir.path().string();
    for (const char* name : {"known.txt", "fresh.txt", "unknown.txt", "moved/inside.txt", "quiet/deep.txt",
                             "node_modules/x.js"}) {
        dir.write(name, "x");
    }
    ASSERT_EQ(::symlink("quiet", (dir.path() / "link").c_str()), 0);
    double since = nowSeconds() + 100;
    setModified(dir.path() / "fresh.txt", since + 1);
    setModified(dir.path() / "moved", since + 1);

    ChangeScan::Options options;
    options.roots = {root};
    options.since = since;
    options.skipsFolder = [](std::string_view name) { return name == "node_modules"; };
    std::set<std::string> known{root + "/known.txt", root + "/fresh.txt", root + "/moved/inside.txt",
                                root + "/quiet/deep.txt", root + "/link"};
    options.isKnown = [&](const std::string& path) { return known.contains(path); };

    EXPECT_EQ(scanned(options), (std::set<std::string>{root + "/fresh.txt", root + "/unknown.txt",
                                                       root + "/moved/inside.txt"}));

    options.since.reset();
    EXPECT_EQ(scanned(options).size(), 6u);  // everything but the skipped folder's file
}

TEST(ChangeScan, MissingRootsAndFilesAsRootsYieldNothing) {
    test::TempDir dir;
    auto file = dir.write("a.txt", "x");
    ChangeScan::Options options;
    options.roots = {(dir.path() / "missing").string(), file.string()};
    EXPECT_TRUE(scanned(options).empty());
}

TEST(ChangeScan, StopsWhenAsked) {
    test::TempDir dir;
    for (int i = 0; i < 50; ++i) dir.write("f" + std::to_string(i), "x");
    std::stop_source stop;
    int reported = 0;
    ChangeScan::Options options;
    options.roots = {dir.path().string()};
    ChangeScan::scan(
        options,
        [&](std::string) {
            if (++reported == 3) stop.request_stop();
        },
        stop.get_token());
    EXPECT_EQ(reported, 3);
}

TEST(FileEventID, IdsAreMicrosecondsSince1970AndStrictlyIncreasing) {
    FileEventID first = nextFileEventID();
    FileEventID previous = first;
    for (int i = 0; i < 1000; ++i) {
        FileEventID id = nextFileEventID();
        ASSERT_GT(id, previous);
        previous = id;
    }
    EXPECT_NEAR(fileEventSeconds(first), nowSeconds(), 5.0);
    EXPECT_NE(previous, kEventsSinceNow);
}

}  // namespace
}  // namespace quarn
