/*
 * Tests bounded reads of real files, a pipe and links made in a temporary folder. A read starts
 * from a path, or from a descriptor that openRegular gave, and yields an optional string: the
 * bytes, or nullopt when it is refused. Two switches change the outcome, one for content over the
 * limit and one for symbolic links; left out, the read truncates and refuses links.
 */
#include "Platform/Files/FileReader.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.hpp"

namespace quarn {
namespace {

TEST(FileReader, ReadsRegularFilesWithinTheLimit) {
    test::TempDir dir;
    auto file = dir.write("a.txt", "hello world");
    EXPECT_EQ(FileReader::read(file, 100), "hello world");
    EXPECT_EQ(FileReader::read(file, 5), "hello");
    // The text has 11 bytes and the limit is inclusive: 11 passes whole, while 10 gives nullopt
    // instead of the first ten bytes.
    EXPECT_EQ(FileReader::read(file, 11, FileReader::OverLimit::Refuse), "hello world");
    EXPECT_EQ(FileReader::read(file, 10, FileReader::OverLimit::Refuse), std::nullopt);
    // An empty string is a successful read of nothing, distinct from the nullopt of a missing
    // file.
    EXPECT_EQ(FileReader::read(file, 0), "");
    EXPECT_EQ(FileReader::read(dir.path() / "missing", 10), std::nullopt);
}

// The size check made before reading counts from the descriptor's offset.
TEST(FileReader, RefusingCountsWhatIsLeftFromTheOffset) {
    test::TempDir dir;
    auto fd = FileReader::openRegular(dir.write("a.txt", "hello world"));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::lseek(fd.get(), 6, SEEK_SET), 6);
    EXPECT_EQ(FileReader::read(fd, 5, FileReader::OverLimit::Refuse), "world");
    // From offset 5 six bytes are left, the space and "world", one more than the limit.
    ASSERT_EQ(::lseek(fd.get(), 5, SEEK_SET), 5);
    EXPECT_EQ(FileReader::read(fd, 5, FileReader::OverLimit::Refuse), std::nullopt);
}

// A FIFO named like a text file must neither block nor be read; a folder and a
// device are refused the same way.
TEST(FileReader, RefusesWhatIsNotARegularFile) {
    test::TempDir dir;
    auto fifo = dir.path() / "x.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(FileReader::read(fifo, 10), std::nullopt);
    EXPECT_FALSE(FileReader::isRegularFile(fifo));
    EXPECT_EQ(FileReader::read(dir.path(), 10), std::nullopt);
    // A missed check would show here as ten zero bytes, since the device has no end and the read
    // truncates.
    EXPECT_EQ(FileReader::read("/dev/zero", 10, FileReader::OverLimit::Truncate,
                               FileReader::Links::Follow),
              std::nullopt);
}

TEST(FileReader, SymbolicLinksAreRefusedUnlessFollowed) {
    test::TempDir dir;
    auto target = dir.write("target.txt", "data");
    auto link = dir.path() / "link.txt";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(FileReader::read(link, 10), std::nullopt);
    EXPECT_FALSE(FileReader::isRegularFile(link));
    EXPECT_EQ(FileReader::read(link, 10, FileReader::OverLimit::Truncate, FileReader::Links::Follow),
              "data");
    // Following a link does not lift the check on its target, which is a device here.
    auto devLink = dir.path() / "zero.txt";
    ASSERT_EQ(::symlink("/dev/zero", devLink.c_str()), 0);
    EXPECT_EQ(FileReader::read(devLink, 10, FileReader::OverLimit::Truncate, FileReader::Links::Follow),
              std::nullopt);
}

}  // namespace
}  // namespace quarn
