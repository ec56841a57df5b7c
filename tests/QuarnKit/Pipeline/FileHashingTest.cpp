/*
 * Pins the exact bytes behind a file's quick hash and the metadata gathered with it. Expected
 * digests are spelled out by hand as size, a dash, the modification time as text, then the file's
 * first 64 KiB or a package's fingerprint, with no separator before that last part. The early
 * cases check the parts one at a time; the last one checks hash(), which joins them for a path on
 * disk and gives no result for what is neither a regular file nor a package.
 */
#include "QuarnKit/Pipeline/FileHashing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Platform/Crypto/SHA256.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

std::string sha256(std::string_view bytes) {
    SHA256 digest;
    digest.update(bytes);
    return digest.hexDigest();
}

constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(2);

// The quick hash of a file as the hashing step reads it.
std::string quickHashOf(const fs::path& file, std::int64_t size, double modified) {
    // value() would throw if head() gave nothing; the missing-file case below relies on head()
    // answering with empty bytes instead.
    return FileHashing::quickHash(size, modified, FileHashing::head(file, kPatience).value());
}

void setModified(const fs::path& path, double seconds) {
    // The file clock may count from another epoch than Unix time, hence from_sys. A time such as
    // 1000.5 becomes 1,000,500,000,000 ns, with its half second kept.
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                  std::chrono::sys_time<std::chrono::nanoseconds>(
                                      std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9)))));
}

TEST(FileHashing, WritesTimesAsShortestFixedDecimals) {
    // Whole numbers keep a ".0", 1e16 must not switch to exponent form, and 0.1 must not spill its
    // binary rounding error.
    struct Row {
        double seconds;
        const char* text;
    } rows[] = {
        {0, "0.0"},
        {1700000000, "1700000000.0"},
        {1700000000.5, "1700000000.5"},
        {12.25, "12.25"},
        {0.1, "0.1"},
        {1e16, "10000000000000000.0"},
        {-3, "-3.0"},
        {1734307200.123456, "1734307200.123456"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(FileHashing::timeText(row.seconds), row.text);
    }
}

TEST(FileHashing, QuickHashDigestsSizeTimeAndTheFirst64KiB) {
    test::TempDir dir;
    std::string head(65'536, 'a');
    const fs::path a = dir.write("a.txt", head + "tail one");
    const fs::path b = dir.write("b.txt", head + "tail two");
    // Size and time are passed in, not read from the file: 65,536 bytes of head plus 8 of tail
    // make 65,544. The expected text ends with the head, so the tail counts only through the size.
    EXPECT_EQ(quickHashOf(a, 65'544, 1700000000), sha256("65544-1700000000.0" + head));
    // A change after the first 64 KiB that keeps size and time is not seen.
    EXPECT_EQ(quickHashOf(a, 65'544, 1700000000), quickHashOf(b, 65'544, 1700000000));
    EXPECT_NE(quickHashOf(a, 65'544, 1700000000), quickHashOf(a, 65'544, 1700000001));

    const fs::path small = dir.write("small.txt", "hello");
    EXPECT_EQ(quickHashOf(small, 5, 12.5), sha256("5-12.5hello"));
    // A fingerprint replaces the file's bytes; a missing file adds nothing.
    EXPECT_EQ(FileHashing::quickHash(5, 12.5, "/x-1-2.0"), sha256("5-12.5/x-1-2.0"));
    EXPECT_EQ(quickHashOf(dir.path() / "gone", 0, 0), sha256("0-0.0"));
    EXPECT_EQ(quickHashOf(small, 5, 12.5).size(), 64u);
}

TEST(FileHashing, PackageIndexListsEveryEntryOfTheIndexFolder) {
    test::TempDir dir;
    const fs::path package = dir.path() / "Report.pages";
    dir.write("Report.pages/Index/Document.iwa", "12345");
    dir.write("Report.pages/Index/.hidden", "xy");
    dir.write("Report.pages/Index/Tables/T.iwa", "abc");
    dir.write("Report.pages/preview.jpg", "not counted");
    // Times are set after all the writes, because creating an entry changes the time of the folder
    // that holds it.
    for (const char* name : {"Index", "Index/Document.iwa", "Index/.hidden", "Index/Tables", "Index/Tables/T.iwa"}) {
        setModified(package / name, 1000.5);
    }
    const FileHashing::PackageIndex index = FileHashing::packageIndex(package);
    EXPECT_EQ(index.size, 10);
    // Entries are path-size-time joined by "|" and ordered by path, not by creation: ".hidden" was
    // written second but comes first. Folders are listed with size 0, so the total is 2 + 5 + 0 +
    // 3 = 10.
    EXPECT_EQ(index.fingerprint,
              "/.hidden-2-1000.5|/Document.iwa-5-1000.5|/Tables-0-1000.5|/Tables/T.iwa-3-1000.5");

    // Empty.pages is never created: a package without an index yields zero and an empty
    // fingerprint, not an error.
    const FileHashing::PackageIndex none = FileHashing::packageIndex(dir.path() / "Empty.pages");
    EXPECT_EQ(none.size, 0);
    EXPECT_EQ(none.fingerprint, "");
}

TEST(FileHashing, ResolvedTypePrefersTheOverridesThenTheDeclaredType) {
    // app.TSX shows an override beating the declared type whatever the case of the extension.
    // main.c shows a declared type beating the one known for the extension, and public.data is the
    // last resort.
    struct Row {
        const char* name;
        std::optional<std::string> declared;
        const char* expected;
    } rows[] = {
        {"app.TSX", "public.data", "public.typescript-source"},
        {"index.mjs", std::nullopt, "com.netscape.javascript-source"},
        {"notes.mdx", std::nullopt, "net.daringfireball.markdown"},
        {"main.c", "com.example.c", "com.example.c"},
        {"main.c", std::nullopt, "public.c-source"},
        {"photo.JPG", std::nullopt, "public.jpeg"},
        {"blob.bin", std::nullopt, "public.data"},
        {"Makefile", std::nullopt, "public.data"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FileHashing::resolvedType(row.name, row.declared), row.expected);
    }
}

TEST(FileHashing, HashReadsRegularFilesAndPackagesOnly) {
    test::TempDir dir;
    const fs::path file = dir.write("notes.txt", "some notes");
    setModified(file, 1700000000);
    const auto hashed = FileHashing::hash(file, kPatience);
    ASSERT_TRUE(hashed);
    EXPECT_EQ(hashed->url, file);
    EXPECT_EQ(hashed->size, 10);
    EXPECT_EQ(hashed->modifiedAt, 1700000000);
    EXPECT_EQ(hashed->uttype, "public.plain-text");
    EXPECT_EQ(hashed->quickHash, sha256("10-1700000000.0some notes"));

    dir.write("Deck.key/Index/Slide.iwa", "abcd");
    const auto package = FileHashing::hash(dir.path() / "Deck.key", kPatience);
    ASSERT_TRUE(package);
    EXPECT_EQ(package->size, 4);
    EXPECT_EQ(package->uttype, "com.apple.iwork.keynote.sffkey");
    const FileHashing::PackageIndex index = FileHashing::packageIndex(dir.path() / "Deck.key");
    // The package's own time is not set by this test, so the expected hash takes it from the
    // result.
    EXPECT_EQ(package->quickHash, FileHashing::quickHash(4, package->modifiedAt, index.fingerprint));

    // Opening a pipe for reading can block until a writer appears, so it has to be refused by its
    // kind. The link is refused although its target hashes well above, and the folder although its
    // name ends like a text file.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.txt").c_str(), 0600), 0);
    fs::create_symlink(file, dir.path() / "link.txt");
    fs::create_directory(dir.path() / "folder.txt");
    for (const char* name : {"pipe.txt", "link.txt", "folder.txt", "missing.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(FileHashing::hash(dir.path() / name, kPatience));
    }
}

}  // namespace
}  // namespace quarn
