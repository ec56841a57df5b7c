/*
 * Checks the JSON-backed settings store by writing through one SettingsFile and reading back
 * through a second one or straight from the disk, so a value held only in memory cannot pass for a
 * saved one. Damaged, linked and unwritable files are judged by several things together: what the
 * store answers, what it prints on standard error and what is left in the folder. Two cases fork,
 * because a file-size limit and a SIGKILL would otherwise hit the test process itself. The last
 * cases cover the default path and the Base64 text that binary values are stored as.
 */
#include "Platform/Defaults/SettingsFile.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "Platform/Defaults/Base64.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps the bytes
// exact for the comparisons with damaged input.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The mask drops the file type and keeps the permission bits: 0100600 becomes 0600. If stat fails
// the expectation reports it and the zeroed struct gives 0.
unsigned mode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

DefaultsData bytesOf(std::string_view text) {
    DefaultsData data;
    for (char c : text) data.push_back(std::byte(c));
    return data;
}

class SettingsFileTest : public testing::Test {
protected:
    // Two folders below the temporary one, and neither is made here, so a first write has to
    // create both.
    fs::path file() const { return dir_.path() / "config" / "Quarn" / "settings.json"; }

    test::TempDir dir_;
};

TEST_F(SettingsFileTest, EveryKindReadsBackAsItselfInANewStore) {
    // Every byte value once, so zero bytes and bytes that are not text go through the encoding
    // too.
    DefaultsData blob;
    for (int i = 0; i < 256; ++i) blob.push_back(std::byte(i));
    {
        // This store is gone before the next one opens, so what the second one answers can only
        // come from the file.
        SettingsFile store(file());
        store.set("Index.watchFiles", false);
        // One past 2^53 in size, which a double cannot hold: a detour through floating point would
        // give back -9007199254740992.
        store.set("Launch.count", std::int64_t{-9007199254740993});
        store.set("Panel.scale", 0.5);
        store.set("Editor.code", std::string("cursor"));
        store.set("Shortcut.overlay", blob);
        store.set("Gone.soon", true);
        store.remove("Gone.soon");
    }
    SettingsFile store(file());
    EXPECT_EQ(store.boolean("Index.watchFiles"), false);
    EXPECT_EQ(store.integer("Launch.count"), -9007199254740993);
    EXPECT_EQ(store.real("Panel.scale"), 0.5);
    EXPECT_EQ(store.text("Editor.code"), "cursor");
    EXPECT_EQ(store.data("Shortcut.overlay"), blob);
    EXPECT_FALSE(store.value("Gone.soon"));
    EXPECT_FALSE(store.wasReset());
    // A value of one kind is absent to the reads of every other kind.
    EXPECT_FALSE(store.text("Index.watchFiles"));
    EXPECT_FALSE(store.boolean("Editor.code"));
    EXPECT_FALSE(store.integer("Panel.scale"));

    // Pins the form on disk: an object with a single member named for the kind, such as {"bool":
    // false}. The handwritten files in the tests below depend on it.
    const auto document = nlohmann::json::parse(readAll(file()));
    EXPECT_EQ(document["Index.watchFiles"], nlohmann::json({{"bool", false}}));
    EXPECT_EQ(document["Editor.code"], nlohmann::json({{"string", "cursor"}}));
    EXPECT_EQ(document["Shortcut.overlay"]["data"], Base64::encode(blob));
}

TEST_F(SettingsFileTest, MembersOfUnknownShapeReadAsAbsentAndSurviveARewrite) {
    // Each member misses the one-kind form in its own way: no object around the value, two kinds
    // at once, text under "int", text that is not Base64, 2^64 - 1 which is too large for a signed
    // 64-bit integer, and an array.
    const std::string foreign = R"({"Other.plain": 3, "Other.two": {"bool": true, "int": 1},
        "Other.wrongType": {"int": "three"}, "Other.badData": {"data": "not base64!"},
        "Other.huge": {"int": 18446744073709551615}, "Other.list": [1, 2]})";
    dir_.write("config/Quarn/settings.json", foreign);
    SettingsFile store(file());
    for (const char* key : {"Other.plain", "Other.two", "Other.wrongType", "Other.badData", "Other.huge", "Other.list"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(store.value(key));
    }
    store.set("Index.watchFiles", true);
    // Compared as parsed documents, so the rewrite may change spacing and member order but may not
    // lose or alter a member it could not read.
    auto expected = nlohmann::json::parse(foreign);
    expected["Index.watchFiles"] = {{"bool", true}};
    EXPECT_EQ(nlohmann::json::parse(readAll(file())), expected);
}

// Building the store must not read the file: "second" is written after construction and is still
// what the first read gives. "third" comes after that read and stays unseen, since the store then
// answers from memory.
TEST_F(SettingsFileTest, ReadsTheFileOnceOnFirstUse) {
    dir_.write("config/Quarn/settings.json", R"({"Editor.code": {"string": "first"}})");
    SettingsFile store(file());
    dir_.write("config/Quarn/settings.json", R"({"Editor.code": {"string": "second"}})");
    EXPECT_EQ(store.text("Editor.code"), "second");
    dir_.write("config/Quarn/settings.json", R"({"Editor.code": {"string": "third"}})");
    EXPECT_EQ(store.text("Editor.code"), "second");
}

TEST_F(SettingsFileTest, MakesAPrivateFolderAndFile) {
    SettingsFile store(file());
    store.set("Index.watchFiles", true);
    EXPECT_EQ(mode(file()), 0600U);
    // Both folders the store had to create are private, not just the innermost one.
    EXPECT_EQ(mode(file().parent_path()), 0700U);
    EXPECT_EQ(mode(file().parent_path().parent_path()), 0700U);
    // Only the file is left: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

// Settings of an earlier version, in a folder and file others could read:
// the file is tightened at the first read, the folder only where it is
// Quarn's own settings folder.
TEST_F(SettingsFileTest, OlderSettingsAreTightenedWhenFirstRead) {
    // Makes file() the default path, which is what marks its folder as Quarn's own. The "chosen"
    // folder lies outside it and must keep its 0755.
    test::ScopedEnvironment environment("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    const struct {
        const char* name;
        fs::path path;
        unsigned folderAfter;
    } rows[] = {{"own folder", file(), 0700}, {"chosen folder", dir_.path() / "chosen" / "settings.json", 0755}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::create_directories(row.path.parent_path());
        std::ofstream(row.path) << R"({"Launch.count": {"int": 3}})";
        // Set explicitly, because the modes given at creation depend on the umask of whoever runs
        // the test.
        fs::permissions(row.path.parent_path(), fs::perms(0755));
        fs::permissions(row.path, fs::perms(0644));
        SettingsFile store(row.path);
        // This read is what tightens the modes, so it has to come before the two checks below.
        EXPECT_EQ(std::get<std::int64_t>(*store.value("Launch.count")), 3);
        EXPECT_EQ(mode(row.path), 0600U);
        EXPECT_EQ(mode(row.path.parent_path()), row.folderAfter);
    }
}

// Every entry below `folder` with its bytes ("<link> target" for a link).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // Links are tested first because is_regular_file follows them and would record the
        // target's bytes instead of the link. A FIFO ends in the last branch unopened; reading one
        // with no writer would block.
        if (entry.is_symlink()) entries[name] = "<link> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file()) entries[name] = readAll(entry.path());
        else entries[name] = "<other>";
    }
    return entries;
}

// A settings file linked to a file outside its folder (a dotfile manager's
// link, or one to a file such as /etc/passwd): the target is read through but
// never renamed, replaced or written, and nothing outside the folder changes.
TEST_F(SettingsFileTest, ALinkIsReadThroughAndNothingOutsideTheFolderIsEverWritten) {
    struct Row {
        const char* name;
        std::function<void(const fs::path& target)> make;  // makes the link's target
        std::optional<std::string> readBack;               // "Editor.code" read through the link
        bool damaged;                                      // then the settings live in memory
    };
    const std::vector<Row> rows{
        {"valid JSON", [](const fs::path& t) { std::ofstream(t) << R"({"Editor.code": {"string": "zed"}})"; },
         "zed", false},
        {"not JSON", [](const fs::path& t) { std::ofstream(t) << "root:x:0:0:root:/root:/bin/bash\n"; },
         std::nullopt, true},
        {"a folder", [](const fs::path& t) { fs::create_directories(t / "inside"); }, std::nullopt, true},
        {"a FIFO", [](const fs::path& t) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }, std::nullopt, true},
        {"nothing (a dangling link)", [](const fs::path&) {}, std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const fs::path outside = dir.path() / "outside";
        const fs::path folder = dir.path() / "config" / "Quarn";
        fs::create_directories(outside);
        fs::create_directories(folder);
        row.make(outside / "target");
        // A relative target is resolved from the link's own folder: two steps up from config/Quarn
        // is the temporary folder, then outside/target.
        fs::create_symlink("../../outside/target", folder / "settings.json");
        const auto before = snapshot(outside);

        SettingsFile store(folder / "settings.json");
        // The capture spans the first read and both writes, and exactly one line may come out of
        // all three: the second write must not repeat the notice.
        testing::internal::CaptureStderr();
        EXPECT_EQ(store.text("Editor.code"), row.readBack);
        store.set("Index.watchFiles", false);
        store.set("Panel.scale", 0.5);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        // Holds for the damaged rows too, where the value lives in memory only.
        EXPECT_EQ(store.boolean("Index.watchFiles"), false);
        EXPECT_EQ(store.wasReset(), row.damaged);

        EXPECT_EQ(snapshot(outside), before);
        // The folder must still hold the link and nothing else: no temporary file and no copy set
        // aside as ".damaged".
        if (row.damaged) {
            EXPECT_NE(told.find("links to a damaged file"), std::string::npos) << told;
            EXPECT_TRUE(fs::is_symlink(folder / "settings.json"));
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
            continue;
        }
        // The link's place holds a private file of its own with every value.
        EXPECT_NE(told.find("was a link"), std::string::npos) << told;
        // Has to stop the test here, since mode() follows links and would otherwise report on the
        // target.
        ASSERT_FALSE(fs::is_symlink(folder / "settings.json"));
        EXPECT_EQ(mode(folder / "settings.json"), 0600U);
        // A fresh store shows that the value read through the link was carried into the new file
        // beside the two that were set.
        SettingsFile reread(folder / "settings.json");
        EXPECT_EQ(reread.text("Editor.code"), row.readBack);
        EXPECT_EQ(reread.boolean("Index.watchFiles"), false);
        EXPECT_EQ(reread.real("Panel.scale"), 0.5);
    }
}

TEST_F(SettingsFileTest, ADamagedFileGivesTheDefaultsAndIsKeptAsideBeforeTheNextWrite) {
    // The fixed seed gives the same 10 MB in every run, so a failure can be repeated.
    std::string noise(10 * 1024 * 1024, '\0');
    std::mt19937 random(7);
    for (auto& c : noise) c = char(random());
    struct Row {
        const char* name;
        std::optional<std::string> bytes;  // none: a folder stands in its place
    };
    // The array is valid JSON but not an object at the top. In the UTF-8 row, C3 opens a two-byte
    // sequence and 28 is not a byte that can continue it.
    const std::vector<Row> rows{
        {"not JSON", "Index.watchFiles = false"},
        {"truncated", R"({"Index.watchFiles": {"bool": fal)"},
        {"an array", R"([{"Index.watchFiles": {"bool": false}}])"},
        {"10 MB of bytes", noise},
        {"invalid UTF-8", "{\"Editor.code\": {\"string\": \"caf\xC3\x28\"}}"},
        {"a folder", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const fs::path path = dir.path() / "settings.json";
        if (row.bytes)
            dir.write("settings.json", *row.bytes);
        else
            fs::create_directories(path / "inside");

        SettingsFile store(path);
        testing::internal::CaptureStderr();
        // Two reads of the damaged file, yet only one line of warning, which must name the path.
        EXPECT_FALSE(store.value("Index.watchFiles"));
        EXPECT_FALSE(store.value("Editor.code"));
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_NE(told.find(path.string()), std::string::npos) << told;
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        EXPECT_TRUE(store.wasReset());

        store.set("Editor.code", std::string("vim"));
        const fs::path kept = dir.path() / "settings.json.damaged";
        // The comparison sits inside EXPECT_TRUE so that a mismatch does not print 10 MB of noise.
        // A folder is kept aside with its contents, not just its name.
        if (row.bytes)
            EXPECT_TRUE(readAll(kept) == *row.bytes);
        else
            EXPECT_TRUE(fs::is_directory(kept / "inside"));
        EXPECT_EQ(SettingsFile(path).text("Editor.code"), "vim");
    }
}

// Runs `body` in a child process and gives its exit status and standard error.
std::pair<int, std::string> inChild(const std::function<int()>& body) {
    int pipeEnds[2];
    EXPECT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    // The child leaves through _exit, so it runs no exit handlers and does not flush output
    // buffers copied from the parent. What the body returns becomes the exit status.
    if (child == 0) {
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[0]);
        ::_exit(body());
    }
    ::close(pipeEnds[1]);
    std::string told;
    char buffer[512];
    // Reading ends when the last write end closes, which is why the parent closes its own first.
    // Draining before waitpid matters as well: a child that filled the pipe would block and never
    // exit.
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) told.append(buffer, std::size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives -1, so a crash cannot be taken for success.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, told};
}

TEST_F(SettingsFileTest, AFailedWriteKeepsTheValueForThisRunAndTheOldFileWhole) {
    SettingsFile(file()).set("Editor.code", std::string("old"));
    const std::string before = readAll(file());
    // A file-size limit stands in for a full disk (it holds for root too).
    const auto [status, told] = inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child. 16 bytes are far too few for the 4096-character value. The limit covers regular
        // files, so the message still gets through the pipe.
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        SettingsFile store(file());
        store.set("Editor.code", std::string(4096, 'x'));
        // The unsaved value must still be answered in this run; the exit status carries the
        // verdict to the parent.
        return store.text("Editor.code") == std::string(4096, 'x') ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_NE(told.find("cannot save the settings"), std::string::npos) << told;
    // The old file is unchanged byte for byte, and the count below shows that no half-written
    // temporary file stays beside it.
    EXPECT_EQ(readAll(file()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFileTest, AWriterKilledAnywhereLeavesTheOldValueOrTheNewOne) {
    SettingsFile(file()).set("Launch.count", std::int64_t{-1});
    std::mt19937 random(23);
    std::int64_t lastSeen = -1;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        if (child == 0) {
            SettingsFile store(file());
            // If the count could not be read, the child would start again at -99, below the -1 the
            // test begins with, and the comparison with lastSeen could expose the loss.
            const std::int64_t start = store.integer("Launch.count").value_or(-100);
            // Never ends by itself; only the SIGKILL below stops this child.
            for (std::int64_t i = 1;; ++i) store.set("Launch.count", start + i);
        }
        // Between 0 and 19,999 microseconds, so over 40 rounds the kill can land before the first
        // write, inside one or between two.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        // Parsing without exceptions turns a torn file into a discarded value, which then fails
        // the is_object check.
        const auto document = nlohmann::json::parse(readAll(file()), nullptr, false);
        ASSERT_TRUE(document.is_object());
        const auto count = SettingsFile(file()).integer("Launch.count");
        ASSERT_TRUE(count);
        // Each child counts up from the stored value, so it never falls. With 12 stored, a kill
        // during the first write leaves 12 or 13, hence "greater or equal".
        EXPECT_GE(*count, lastSeen);
        lastSeen = *count;
    }
}

TEST_F(SettingsFileTest, TheDefaultPathFollowsAnAbsoluteConfigHomeOnly) {
    test::ScopedEnvironment environment("HOME", dir_.path().string());
    environment.set("XDG_CONFIG_HOME", (dir_.path() / "conf").string());
    EXPECT_EQ(SettingsFile::defaultPath(), dir_.path() / "conf" / "Quarn" / "settings.json");
    // A relative value is not resolved against the working directory; the path falls back to
    // .config under the HOME set above.
    environment.set("XDG_CONFIG_HOME", "relative/conf");
    EXPECT_EQ(SettingsFile::defaultPath(), dir_.path() / ".config" / "Quarn" / "settings.json");
}

TEST(Base64, RoundTripsEveryLengthAndRefusesMalformedText) {
    // Lengths 0 to 7 meet each remainder of division by three at least twice, and so each amount
    // of padding. Bytes from 0xF0 have the top bit set, which would expose sign extension.
    for (std::size_t length = 0; length < 8; ++length) {
        DefaultsData bytes;
        for (std::size_t i = 0; i < length; ++i) bytes.push_back(std::byte(0xF0 + i));
        EXPECT_EQ(Base64::decode(Base64::encode(bytes)), bytes) << length;
    }
    EXPECT_EQ(Base64::encode(bytesOf("foobar")), "Zm9vYmFy");
    EXPECT_EQ(Base64::encode(bytesOf("fo")), "Zm8=");
    // In order: padding missing, padding before a digit, too few digits for one byte, a space
    // inside, padding at the front, and more text after the padding.
    for (const char* bad : {"Zm8", "Zm=8", "Z===", "Zm9v YmFy", "=Zm8", "Zm8=Zm8="}) {
        EXPECT_FALSE(Base64::decode(bad)) << bad;
    }
}

}  // namespace
}  // namespace quarn
