/*
 * Checks MiniZip against archives that ZipWriter builds in memory, most of them with one field or
 * payload deliberately wrong. Two kinds of failure are kept apart throughout: an archive refused
 * when it is opened, and a single entry that yields nothing while the others stay readable.
 * Further tests cover the limits on output: a capacity per inflation, a ceiling per entry, and a
 * budget shared by all reads of one archive. Allocation probes show that sizes claimed in the
 * headers do not drive memory use. The file-based tests deal with what bytes in memory cannot
 * show, such as a FIFO, a sparse file or a file that shrinks.
 */
#include "QuarnKit/Extract/MiniZip.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "AllocationProbe.hpp"
#include "Platform/Linux/FileDescriptor.hpp"
#include "support/TempDir.hpp"
#include "support/ZipWriter.hpp"

namespace quarn {
namespace {

using test::ZipWriter;

// An empty optional here means the archive as a whole was refused, which differs from an entry
// whose read yields nothing.
std::optional<MiniZip> open(const ZipWriter& zip) { return MiniZip::fromBytes(zip.bytes()); }

// Raw DEFLATE of `size` zero bytes, streamed so that the zeros are never held.
std::string deflatedZeros(std::size_t size) {
    z_stream stream{};
    // The negative window size makes zlib leave out its own header and trailer, since a ZIP entry
    // holds the bare DEFLATE stream.
    EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    std::size_t left = size;
    int flush = Z_NO_FLUSH;
    // Feeds the same 1 MiB block again and again and shortens only the last piece. Z_FINISH goes
    // with the piece that brings the remainder to zero. Because the test stands at the end, a size
    // of 0 still gets one pass and so a properly ended stream.
    do {
        const std::size_t take = std::min(left, zeros.size());
        left -= take;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // zlib declares the input pointer without const but does not write through it when
        // compressing.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = static_cast<uInt>(take);
        // A full output buffer means that zlib may have more to give, so it is called again with
        // the same flush mode. Space left over means this piece is used up.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

TEST(MiniZip, ReadsStoredDeflatedAndDescriptorEntries) {
    ZipWriter zip;
    zip.stored("a.txt", "alpha").deflated("dir/b.xml", std::string(5000, 'b')).stored("dir/", "");
    // With a data descriptor, the sizes and the CRC-32 follow the data. The central directory
    // still has them, and a reader can rely on it to find where the data ends.
    zip.add("c.txt", "charlie", [](auto& e) { e.dataDescriptor = true; });
    auto archive = open(zip);
    ASSERT_TRUE(archive);
    // The directory entry "dir/" counts as an entry and reads as an empty string, unlike a missing
    // name. Names are matched by exact case.
    EXPECT_EQ(archive->entries().size(), 4u);
    EXPECT_EQ(archive->read("a.txt"), "alpha");
    EXPECT_EQ(archive->read("dir/b.xml"), std::string(5000, 'b'));
    EXPECT_EQ(archive->read("dir/"), "");
    EXPECT_EQ(archive->read("c.txt"), "charlie");
    EXPECT_EQ(archive->read("A.TXT"), std::nullopt);
    EXPECT_EQ(archive->read("missing"), std::nullopt);
}

TEST(MiniZip, OpensFromAFileButNeverFromAFifo) {
    test::TempDir dir;
    ZipWriter zip;
    zip.deflated("word/document.xml", "<w:t>x</w:t>");
    auto file = dir.write("a.docx", zip.bytes());
    auto archive = MiniZip::open(file);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->read("word/document.xml"), "<w:t>x</w:t>");
    EXPECT_FALSE(MiniZip::open(dir.path() / "missing.docx"));
    EXPECT_FALSE(MiniZip::open(dir.path()));
    auto fifo = dir.path() / "pipe.docx";
    // Opening a FIFO for reading normally blocks until something opens the other end to write.
    // Nothing does so here, so a plain blocking open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(MiniZip::open(fifo));  // returns at once: no writer ever opens it
}

TEST(MiniZip, FindsTheEndRecordBehindCommentsButNotFarTrailingData) {
    // The comment length is a 16-bit field, so 65,535 bytes is the longest there can be, and with
    // its own 22 bytes the end record then starts 65,557 bytes before the end. Behind 66,001
    // trailing bytes it starts 66,023 before the end, out of reach of the search, whereas 40,000
    // are bridged.
    struct Row {
        const char* name;
        std::string comment;
        std::string trailing;
        bool opens;
    };
    const Row rows[] = {
        {"no comment", "", "", true},
        {"65,000-byte comment", std::string(65'000, 'c'), "", true},
        {"65,535-byte comment", std::string(65'535, 'c'), "", true},
        {"trailing 40,000 bytes", "", std::string(40'000, 't'), true},
        {"trailing 66,001 bytes", "", std::string(66'001, 't'), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZipWriter zip;
        zip.stored("a", "1");
        zip.comment = row.comment;
        zip.trailing = row.trailing;
        auto archive = open(zip);
        EXPECT_EQ(archive.has_value(), row.opens);
        if (archive) {
            EXPECT_EQ(archive->read("a"), "1");
        }
    }
}

TEST(MiniZip, RefusesArchivesWithoutUsableEntries) {
    ZipWriter empty;
    const std::string endOnly = empty.bytes();
    // 22 bytes are the end record alone, with no comment and no entries. It is well formed, yet an
    // archive without entries counts as unusable.
    ASSERT_EQ(endOnly.size(), 22u);
    EXPECT_FALSE(MiniZip::fromBytes(endOnly));
    EXPECT_FALSE(MiniZip::fromBytes(endOnly + "x"));  // 23 bytes, still no records
    EXPECT_FALSE(MiniZip::fromBytes(""));
    EXPECT_FALSE(MiniZip::fromBytes("PK\x03\x04 not really a zip at all, just text"));

    // An unset field leaves the writer's own value in place, so each row disturbs one aspect of an
    // otherwise sound archive. Offset 0 points to the local header of "a", which lacks the
    // signature of a directory record, so no entry is found there.
    struct Row {
        const char* name;
        std::optional<std::uint16_t> count;
        std::optional<std::uint32_t> offset;
        bool omitDirectory;
    };
    const Row rows[] = {
        {"record count 0", 0, std::nullopt, false},
        {"directory offset past the end", std::nullopt, 1'000'000, false},
        {"saturated ZIP64 values", 0xFFFF, 0xFFFFFFFF, false},
        {"directory offset at a local header", std::nullopt, 0, false},
        {"records declared but none written", 3, std::nullopt, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZipWriter zip;
        zip.stored("a", "1");
        zip.recordCount = row.count;
        zip.directoryOffset = row.offset;
        zip.omitDirectory = row.omitDirectory;
        EXPECT_FALSE(open(zip));
    }
}

TEST(MiniZip, KeepsTheRecordsBeforeTheFirstBadOne) {
    ZipWriter zip;
    zip.stored("a", "1").stored("b", "2");
    // Reading stops at the third record, where the end record's signature stands, and what came
    // before is kept. One good record is enough to open. With none, as in the last row of the test
    // above, the archive is refused.
    zip.recordCount = 5;  // the end record follows the two real records
    auto archive = open(zip);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->entries().size(), 2u);
    EXPECT_EQ(archive->read("b"), "2");
}

TEST(MiniZip, ALaterDuplicateNameWins) {
    ZipWriter zip;
    // The two records have different methods and contents, so the result shows that the later one
    // replaces the earlier completely, with its own method and offset.
    zip.stored("same", "first").deflated("same", "second");
    auto archive = open(zip);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->entries().size(), 1u);
    EXPECT_EQ(archive->read("same"), "second");
}

TEST(MiniZip, NamesAreDecodedLossilyAndListedInOrder) {
    ZipWriter zip;
    // 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, the three bytes EF BF BD. The entry
    // can then be read under the replaced name.
    zip.stored("animations/b.json", "b").stored("bad\xFFname", "x").stored("animations/a.json", "a");
    zip.stored("animations/", "").stored("images/a.png", "p");
    auto archive = open(zip);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->read("bad\xEF\xBF\xBDname"), "x");
    // The filter needs both conditions: the directory entry "animations/" passes the first but not
    // the second. The result is sorted, since b.json was written before a.json.
    auto names = archive->names([](std::string_view n) {
        return n.starts_with("animations/") && n.ends_with(".json");
    });
    EXPECT_EQ(names, (std::vector<std::string>{"animations/a.json", "animations/b.json"}));
}

TEST(MiniZip, UnreadableEntriesLeaveTheOthersReadable) {
    const std::string text = "the quick brown fox";
    // The expected value separates three outcomes: nothing for an entry that cannot be read, an
    // empty string for one that holds no data, and the full text where the wrong field does not
    // matter. A stored entry goes by its compressed size, so all 19 bytes come back although the
    // header claims 3. The CRC-32 does not affect the result.
    struct Row {
        const char* name;
        std::function<void(ZipWriter::Entry&)> adjust;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"method 12", [](auto& e) { e.method = 12; }, std::nullopt},
        {"method 14", [](auto& e) { e.method = 14; }, std::nullopt},
        {"local header past the end", [](auto& e) { e.localHeaderOffset = 0x7FFFFFFF; }, std::nullopt},
        {"wrong local signature", [](auto& e) { e.badLocalSignature = true; }, std::nullopt},
        {"data past the end", [](auto& e) { e.method = 0; e.compressedSize = 0xFFFFFFF0; }, std::nullopt},
        {"damaged DEFLATE", [](auto& e) { e.payload = std::string("\xFF\xFF\xFF\xFF", 4); }, std::nullopt},
        {"deflated, 0 compressed bytes", [](auto& e) { e.payload = ""; }, ""},
        {"stored, lying uncompressed size", [](auto& e) { e.method = 0; e.uncompressedSize = 3; }, text},
        {"damaged CRC-32", [](auto& e) { e.crc = 0xDEADBEEF; }, text},
        {"extra field", [](auto& e) { e.extra = std::string(9, 'e'); }, text},
        {"entry comment", [](auto& e) { e.comment = "a remark on this entry"; }, text},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZipWriter zip;
        // Sound entries on both sides show that the trouble stays within "x", wherever in the
        // archive the reader goes next.
        zip.stored("before", "ok");
        zip.add("x", text, row.adjust);
        zip.deflated("after", "fine");
        auto archive = open(zip);
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->read("x"), row.expected);
        EXPECT_EQ(archive->read("before"), "ok");
        EXPECT_EQ(archive->read("after"), "fine");
    }
}

// The output of an inflation is cut at max(claimed size, 4 x input) + 1,024
// bytes and the cut output is yielded as if complete.
TEST(MiniZip, InflationStopsAtTheCapacity) {
    std::string data;
    // The numbers repeat after every thousand, so the data shrinks to far less than a quarter of
    // its size. Only then can four times the input fall short of the whole output.
    for (int i = 0; data.size() < 100'000; ++i) data += std::to_string(i % 1000) + ",";
    data.resize(100'000);
    const std::string payload = ZipWriter::deflate(data);
    // The same formula as in the reader. With a payload of 2,000 bytes, for example, it gives
    // max(10, 8,000) + 1,024 = 9,024. The claimed 10 is too small to matter, so the size of the
    // input decides. The assertion below makes sure that a cut happens at all.
    const std::size_t capacity = std::max<std::size_t>(10, 4 * payload.size()) + 1024;
    ASSERT_LT(capacity, data.size());
    ZipWriter zip;
    zip.add("x", data, [](auto& e) { e.uncompressedSize = 10; });
    // Here the claimed size is the true one, so the capacity is at least 101,024 and the same data
    // comes back whole.
    zip.deflated("honest", data);
    auto archive = open(zip);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->read("x"), data.substr(0, capacity));
    EXPECT_EQ(archive->read("honest"), data);
}

// A stream whose input ends before its last block yields what was decoded.
TEST(MiniZip, ATruncatedStreamYieldsItsDecodedPrefix) {
    std::string data;
    // Each line has its own number, so output that skipped or repeated a part would not match the
    // prefix compared below.
    for (int i = 0; i < 20'000; ++i) data += "line " + std::to_string(i) + "\n";
    const std::string payload = ZipWriter::deflate(data);
    ZipWriter zip;
    zip.add("half", data, [&](auto& e) { e.payload = payload.substr(0, payload.size() / 2); });
    // A single byte is too little for any output and yields nothing, as damage does. An entry with
    // no compressed bytes at all reads as an empty string instead.
    zip.add("one byte", data, [&](auto& e) { e.payload = payload.substr(0, 1); });
    auto archive = open(zip);
    ASSERT_TRUE(archive);
    auto half = archive->read("half");
    ASSERT_TRUE(half);
    EXPECT_GT(half->size(), 0u);
    EXPECT_LT(half->size(), data.size());
    EXPECT_EQ(*half, data.substr(0, half->size()));
    EXPECT_EQ(archive->read("one byte"), std::nullopt);  // nothing decoded yet
}

// An entry that claims 4 GiB must not make the reader allocate it: the buffer
// grows with the bytes actually decoded.
TEST(MiniZip, AClaimedSizeIsNeverAllocatedUpFront) {
    const std::string data(200'000, 'z');
    ZipWriter zip;
    zip.add("liar", data, [](auto& e) { e.uncompressedSize = 0xFFFFFFFF; });
    auto archive = open(zip);
    ASSERT_TRUE(archive);
    std::optional<std::string> got;
    // Measures the largest single allocation, not the sum, so a buffer that grows in steps passes
    // while one sized by the claim does not.
    const std::size_t largest = test::largestAllocationDuring([&] { got = archive->read("liar"); });
    EXPECT_EQ(got, data);
    // 4 MiB leaves a growing buffer ample slack over the 200,000 bytes decoded, yet is only about
    // a thousandth of the claimed size.
    EXPECT_LT(largest, std::size_t{4} << 20);
}

// An honest entry that inflates beyond 256 MiB is cut at the ceiling.
TEST(MiniZip, NoEntryInflatesBeyondTheCeiling) {
    // 16 MiB over the ceiling, and still small enough for the 32-bit size field.
    const std::size_t size = MiniZip::kEntryCeiling + (std::size_t{16} << 20);
    ZipWriter zip;
    zip.add("big", "", [&](auto& e) {
        // The true size is stated, so the capacity derived from it lies above the ceiling, and the
        // ceiling alone can account for the cut.
        e.uncompressedSize = static_cast<std::uint32_t>(size);
        e.payload = deflatedZeros(size);
    });
    auto archive = open(zip);
    ASSERT_TRUE(archive);
    auto got = archive->read("big");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), MiniZip::kEntryCeiling);
    // The output has to be zeros throughout, which rules out a buffer of the right length filled
    // with something else.
    EXPECT_EQ(got->find_first_not_of('\0'), std::string::npos);
}

// Opening an archive and reading one small entry touches only the end
// record, the directory and that entry, however large the file.
TEST(MiniZip, AFileIsNeverReadWhole) {
    test::TempDir dir;
    std::string filler(8 << 20, '\0');
    for (std::size_t i = 0; i < filler.size(); i += 4096) filler[i] = static_cast<char>(i >> 12);
    ZipWriter zip;
    zip.stored("video.mp4", filler).deflated("word/document.xml", "<w:t>small</w:t>");
    const auto path = dir.write("big.docx", zip.bytes());
    std::optional<std::string> got;
    // Opening is measured together with reading, since either could pull in the file. The stored
    // video alone is 8 MiB, so holding it in one piece would exceed the limit of 1 MiB eight times
    // over.
    const std::size_t largest = test::largestAllocationDuring([&] {
        auto archive = MiniZip::open(path);
        if (archive) got = archive->read("word/document.xml");
    });
    EXPECT_EQ(got, "<w:t>small</w:t>");
    EXPECT_LT(largest, std::size_t{1} << 20);
}

// A stored entry is cut at the ceiling too. The file is sparse: its entry is
// a hole, so the test writes only the headers.
TEST(MiniZip, NoStoredEntryIsReadBeyondTheCeiling) {
    test::TempDir dir;
    const std::uint64_t size = MiniZip::kEntryCeiling + (std::uint64_t{1} << 20);
    const std::string name = "big";
    // A local header has 30 fixed bytes, followed by the name and no extra field here, so the data
    // starts at byte 33.
    const std::uint64_t dataStart = 30 + name.size();
    ZipWriter zip;
    zip.add(name, "", [&](auto& e) {
        e.method = 0;
        e.compressedSize = static_cast<std::uint32_t>(size);
    });
    // The writer was given no data and would put the directory right at byte 33. In the file it
    // comes after the hole, so the end record must name the shifted place.
    zip.directoryOffset = static_cast<std::uint32_t>(dataStart + size);
    const std::string bytes = zip.bytes();
    const auto path = dir.write("sparse.zip", "");
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    // Writes the local header at the front and then everything else beyond the gap. The bytes
    // between are never written and read back as zeros, which costs no disk space on file systems
    // with sparse files.
    ASSERT_EQ(::pwrite(fd.get(), bytes.data(), dataStart, 0), static_cast<ssize_t>(dataStart));
    const std::string tail = bytes.substr(dataStart);
    ASSERT_EQ(::pwrite(fd.get(), tail.data(), tail.size(), static_cast<off_t>(dataStart + size)),
              static_cast<ssize_t>(tail.size()));
    auto archive = MiniZip::open(path);
    ASSERT_TRUE(archive);
    auto got = archive->read(name);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), MiniZip::kEntryCeiling);
}

// Reads that fail once the file has shrunk yield nothing rather than stale or
// made-up bytes.
TEST(MiniZip, AFileThatShrinksAfterOpeningYieldsNothing) {
    test::TempDir dir;
    ZipWriter zip;
    zip.deflated("a.xml", std::string(100'000, 'a')).stored("b.xml", "bee");
    const auto path = dir.write("a.docx", zip.bytes());
    auto archive = MiniZip::open(path);
    ASSERT_TRUE(archive);
    // Ten bytes are less than the 30 fixed bytes of a local header, so neither entry has even its
    // header left. The archive was opened before the cut, so the failure arises in the reads.
    ASSERT_EQ(::truncate(path.c_str(), 10), 0);
    EXPECT_EQ(archive->read("a.xml"), std::nullopt);
    EXPECT_EQ(archive->read("b.xml"), std::nullopt);
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// Overlapping entries exist only to make a small archive inflate many times
// over (one stream behind every slide of a presentation); they are refused as
// unzip(1) refuses them, while honest neighbours still open.
TEST(MiniZip, RefusesOverlappingEntries) {
    const std::string text(3000, 't');
    struct Row {
        const char* name;
        std::function<void(ZipWriter&)> build;
        bool opens;
    };
    const Row rows[] = {
        {"two records, one local header",
         [&](ZipWriter& z) {
             z.deflated("a.xml", text);
             // Offset 0 is where the local header of "a.xml" stands, so both records lead to the
             // same stream.
             z.add("b.xml", "", [](auto& e) { e.localHeaderOffset = 0; });
         },
         false},
        {"data running into the next entry",
         [&](ZipWriter& z) {
             // 3,000 bytes are stored but 3,010 are claimed, so the data would reach ten bytes
             // into the local header of "b.xml".
             z.add("a.xml", text, [](auto& e) { e.method = 0; e.compressedSize = 3010; });
             z.stored("b.xml", text);
         },
         false},
        {"data running into the central directory",
         [&](ZipWriter& z) {
             z.stored("a.xml", text);
             // The same ten bytes too many, this time on the last entry, where the central
             // directory comes next.
             z.add("b.xml", text, [](auto& e) { e.method = 0; e.compressedSize = 3010; });
         },
         false},
        {"neighbours that touch",
         [&](ZipWriter& z) {
             // The boundary case: each entry begins where the one before ends, one of them has no
             // data, and the last is followed by a data descriptor. None of this counts as
             // overlap.
             z.deflated("a.xml", text).stored("b.xml", text).stored("empty/", "");
             z.add("c.xml", text, [](auto& e) { e.dataDescriptor = true; });
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZipWriter zip;
        row.build(zip);
        EXPECT_EQ(open(zip).has_value(), row.opens);
    }
}

// All reads of one archive share its budget: an entry read when it runs out
// is cut there, and later entries yield nothing (empty ones stay empty).
TEST(MiniZip, ReadsTogetherStopAtTheArchiveBudget) {
    ZipWriter zip;
    zip.deflated("a", std::string(600, 'a')).stored("b", std::string(600, 'b')).stored("c", "cc").stored("d", "");
    // Follow the budget of 1,000: "a" takes 600 and leaves 400, "b" is cut to those 400, and "c"
    // finds nothing left. "d" needs none and so still reads as empty.
    auto archive = MiniZip::fromBytes(zip.bytes(), 1000);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->read("a"), std::string(600, 'a'));
    EXPECT_EQ(archive->read("b"), std::string(400, 'b'));
    EXPECT_EQ(archive->read("c"), std::nullopt);
    EXPECT_EQ(archive->read("d"), "");
    // Reading is a const operation, yet it draws on the shared budget. A copy therefore does not
    // start afresh, and "a", which was readable before, now yields nothing.
    const MiniZip copy = *archive;  // copies share the budget
    EXPECT_EQ(copy.read("a"), std::nullopt);

    auto fresh = MiniZip::fromBytes(zip.bytes(), 1000);
    ASSERT_TRUE(fresh);
    // Only the 10 bytes delivered are charged. 990 remain, enough for all 600 of "b" and then "c".
    // Had the full 600 of "a" been charged, "b" would have been cut to 400.
    EXPECT_EQ(fresh->read("a", 10), std::string(10, 'a'));  // a read's own limit
    EXPECT_EQ(fresh->read("b"), std::string(600, 'b'));
    EXPECT_EQ(fresh->read("c"), "cc");
}

// Symptom: members that inflated 250 MiB and then ended in a bad block each
// gave their reservation back, so a 5 MB pptx ran for minutes. What a failed
// read decoded stays spent.
TEST(MiniZip, AFailedReadSpendsWhatItDecoded) {
    z_stream stream{};
    ASSERT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string plain(600, 'a'), damaged(1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(plain.data());
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(damaged.data());
    stream.avail_out = static_cast<uInt>(damaged.size());
    // The sync flush pushes out all 600 bytes and ends on a byte boundary. The decoder thus
    // produces the whole plain text before it meets the byte added next.
    ASSERT_EQ(deflate(&stream, Z_SYNC_FLUSH), Z_OK);  // no last block: the decoder reads on
    // Trims the buffer to what was written, so that the bad byte comes directly after the last
    // good block and not after leftover zeros.
    damaged.resize(damaged.size() - stream.avail_out);
    deflateEnd(&stream);
    // The lowest bit marks a last block and the next two, both set, form the reserved type, which
    // inflate rejects as a data error.
    damaged += '\xFF';  // a block of the reserved type 3

    ZipWriter zip;
    zip.add("bad", plain, [&](ZipWriter::Entry& entry) { entry.payload = damaged; });
    zip.stored("b", std::string(600, 'b'));
    auto archive = MiniZip::fromBytes(zip.bytes(), 1000);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->read("bad"), std::nullopt);
    // The failed read returned nothing but had decoded 600 bytes, so 400 of the 1,000 are left. If
    // they had been given back, "b" would come out whole.
    EXPECT_EQ(archive->read("b"), std::string(400, 'b'));
}

}  // namespace
}  // namespace quarn
