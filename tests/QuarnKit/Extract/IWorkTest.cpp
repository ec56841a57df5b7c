/*
 * Tests IWork::read, which takes the path of a document and a text limit and returns its text and
 * slide count, or nullopt when it finds neither. A document is a list of named archive files,
 * written either as a package folder or as a zip; the parameterised tests run on both forms and
 * expect the same result. They cover which files are read and in what order, how text pieces are
 * cleaned and joined, and what damage costs. The plain tests at the end of the path, so to speak,
 * deal with one form only: odd zip entries, links, pipes and very deep folders.
 */
#include "QuarnKit/Extract/IWork.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <snappy.h>

#include <string>
#include <utility>
#include <vector>

#include "support/FolderChain.hpp"
#include "support/IWAWriter.hpp"
#include "support/PeakHeap.hpp"
#include "support/ProtoWriter.hpp"
#include "support/SnappyWriter.hpp"
#include "support/TempDir.hpp"
#include "support/ZipWriter.hpp"

namespace quarn {
namespace {

namespace W = test::IWAWriter;
using test::ProtoWriter;

// Well above the text in these documents, so only tests that pass a smaller limit reach it.
constexpr std::size_t kIWorkTextLimit = 512000;

// The archive files of a document: name inside the document ("Index/...")
// and bytes.
using Files = std::vector<std::pair<std::string, std::string>>;

// An archive file of one type-2001 message holding `strings`.
std::string textFile(std::initializer_list<std::string_view> strings) {
    return W::file(W::archive({{2001, W::textMessage(strings)}}));
}

std::filesystem::path writePackage(const test::TempDir& dir, const Files& files,
                                   const std::string& name = "Doc.pages") {
    // Made before the files, so that an empty list still leaves a package folder to read.
    std::filesystem::create_directories(dir.path() / name);
    for (const auto& [entry, bytes] : files) dir.write(name + "/" + entry, bytes);
    return dir.path() / name;
}

// Gives the zip the same name as the package, so the reader has to tell the forms apart by what is
// at the path, not by its extension.
std::filesystem::path writeZip(const test::TempDir& dir, const Files& files) {
    test::ZipWriter zip;
    for (const auto& [entry, bytes] : files) zip.deflated(entry, bytes);
    return dir.write("Doc.pages", zip.bytes());
}

// The two forms of a document; every test of what a document holds runs on
// both.
enum class Form { Package, Zip };

class IWorkForms : public ::testing::TestWithParam<Form> {
protected:
    // Each call writes into a new folder, so a test can read several documents in turn without
    // files of one showing up in the next.
    std::optional<IWork::Contents> readDocument(const Files& files, std::size_t limit = kIWorkTextLimit) const {
        test::TempDir dir;
        auto path = GetParam() == Form::Package ? writePackage(dir, files) : writeZip(dir, files);
        return IWork::read(path, limit);
    }
};

// The generated names make a failure show which form it came from.
INSTANTIATE_TEST_SUITE_P(, IWorkForms, ::testing::Values(Form::Package, Form::Zip),
                         [](const auto& info) { return info.param == Form::Package ? "Package" : "Zip"; });

TEST_P(IWorkForms, CountsSlidesAndSkipsTemplateAndMasterSlides) {
    auto contents = readDocument({
        {"Index/Document.iwa", textFile({"Title"})},
        {"Index/Slide-1.iwa", textFile({"First slide"})},
        {"Index/Slide-2.iwa", textFile({"Second slide"})},
        {"Index/TemplateSlide-3.iwa", textFile({"Template text"})},
        {"Index/MasterSlide-4.iwa", textFile({"Master text"})},
        {"Index/Slides.iwa", textFile({"Not a slide"})},
    });
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->slideCount, 2);
    // Slides.iwa lacks the hyphen of a slide's name, so it gives text but does not count. It comes
    // last because '-' sorts before 's'. Template and master slides give neither text nor count.
    EXPECT_EQ(contents->text, "Title\nFirst slide\nSecond slide\nNot a slide");
}

// One slide is enough for a result, even with empty text. A document with neither text nor slides
// gives nullopt.
TEST_P(IWorkForms, SlidesWithoutTextAreNotNothing) {
    auto slides = readDocument({{"Index/Slide-1.iwa", W::file(W::archive({{1, "no text"}}))}});
    ASSERT_TRUE(slides);
    EXPECT_EQ(slides->text, "");
    EXPECT_EQ(slides->slideCount, 1);
    // A template slide counts as no slide.
    EXPECT_EQ(readDocument({{"Index/TemplateSlide-1.iwa", textFile({"x"})}}), std::nullopt);
    EXPECT_EQ(readDocument({{"Index/Document.iwa", W::file(W::archive({{1, "no text"}}))}}), std::nullopt);
    EXPECT_EQ(readDocument({}), std::nullopt);
}

TEST_P(IWorkForms, CleansAndDeduplicatesTextPieces) {
    const struct {
        const char* name;
        Files files;
        std::string text;
    } rows[] = {
        {"the same paragraph twice is kept once, case matters",
         {{"Index/A.iwa", textFile({"Budget", "budget"})}, {"Index/B.iwa", textFile({"Budget"})}},
         "Budget\nbudget"},
        {"line and paragraph separators become newlines",
         {{"Index/A.iwa", textFile({"A\u2028B", "C\u2029D"})}}, "A\nB\nC\nD"},
        {"object replacement characters go",
         {{"Index/A.iwa", textFile({"x\uFFFCy", "\uFFFC  \uFFFC", "keep"})}}, "xy\nkeep"},
        {"pieces are trimmed, and blank ones dropped",
         {{"Index/A.iwa", textFile({"  padded \n", " \t ", "\u2028", ""})}}, "padded"},
        {"trimming makes duplicates", {{"Index/A.iwa", textFile({"same", " same "})}}, "same"},
        {"invalid UTF-8 is dropped", {{"Index/A.iwa", textFile({"bad\xFF", "good"})}}, "good"},
        {"type 6005 holds lists of strings",
         {{"Index/A.iwa", W::file(W::archive({{6005, W::textListMessage({{"one", "two"}, {"three"}})}}))}},
         "one\ntwo\nthree"},
        {"other message types are ignored",
         {{"Index/A.iwa", W::file(W::archive({{2002, W::textMessage({"no"})}, {2001, W::textMessage({"yes"})}}))}},
         "yes"},
        {"only field 3 of wire type 2 is text",
         {{"Index/A.iwa",
           W::file(W::archive({{2001, ProtoWriter().bytes(2, "two").varint(3, 3).bytes(4, "four").bytes(3, "three").str()}}))}},
         "three"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto contents = readDocument(row.files);
        ASSERT_TRUE(contents);
        EXPECT_EQ(contents->text, row.text);
    }
}

// The files are listed out of order on purpose, so that neither the order of zip entries nor that
// of writing can pass for sorting.
TEST_P(IWorkForms, KeepsTheOrderOfNamesThenPayloadsThenFields) {
    auto contents = readDocument({
        {"Index/b.iwa", W::file(W::archive({{2001, W::textMessage({"b1", "b2"})}, {2001, W::textMessage({"b3"})}}) +
                                W::archive({{2001, W::textMessage({"b4"})}}))},
        {"Index/a/z.iwa", textFile({"az"})},
        {"Index/a.iwa", textFile({"a"})},
        {"Index/c.txt", textFile({"not an archive"})},
        {"Index/C.IWA", textFile({"not an archive either"})},
        {"Data/d.iwa", textFile({"outside Index"})},
    });
    ASSERT_TRUE(contents);
    // "a.iwa" comes before "a/z.iwa" because '.' sorts before '/'. Folders below Index are
    // searched, and the extension must match in case.
    EXPECT_EQ(contents->text, "a\naz\nb1\nb2\nb3\nb4");
}

// The limit is looked at between pieces and does not cut one, so the text may end up longer than
// it.
TEST_P(IWorkForms, StopsGatheringOnceTheLimitIsReached) {
    auto contents = readDocument(
        {
            {"Index/A.iwa", W::file(W::archive({{2001, W::textMessage({"AAAAAAAA", "BBBBBBBB"})},
                                                {2001, W::textMessage({"CCCC"})}}))},
            {"Index/B.iwa", textFile({"DDDD"})},
            {"Index/Slide-1.iwa", textFile({"EEEE"})},
        },
        10);
    ASSERT_TRUE(contents);
    // After the first piece 8 characters are held, below 10, so the second is added whole. That
    // passes the limit, and neither "CCCC" in the same file nor the files after it add text.
    EXPECT_EQ(contents->text, "AAAAAAAA\nBBBBBBBB");
    EXPECT_EQ(contents->slideCount, 1);  // counted, though never read
    // The limit counts characters, not bytes: 9 of them stay below 10.
    auto accented = readDocument({{"Index/A.iwa", textFile({"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"})},
                                 {"Index/B.iwa", textFile({"next"})}},
                                10);
    ASSERT_TRUE(accented);
    // Each accented letter is an "e" and a combining accent, 3 bytes in UTF-8. Counted as 27 bytes
    // or 18 code points the limit of 10 would be passed and "next" left out.
    EXPECT_TRUE(accented->text.ends_with("\nnext"));
}

// A header of message-infos, one per (type, length).
std::string header(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> infos) {
    // The lengths are written as given, whether or not a payload of that size follows, which lets
    // a test declare 500 bytes for a short one.
    ProtoWriter h;
    for (auto [type, length] : infos) h.bytes(2, W::messageInfo(type, length));
    return h.str();
}

// The loss can be a message, the rest of a file or a whole file, but the file after it is still
// read.
TEST_P(IWorkForms, DamageDropsOnlyThePartItTouches) {
    const std::string lostStream = W::archive({{2001, W::textMessage({"lost"})}});
    const std::string keptStream = W::archive({{2001, W::textMessage({"kept"})}});
    const std::string second = W::textMessage({"second"});
    // For the block that declares too much, the bytes it did yield are used, so "kept" appears,
    // while the chunk behind it is not decoded. Wire type 3 loses "after", yet the next message is
    // found, since its place comes from the header. The info without a length skips nothing, so
    // the one after it starts at the first payload byte and reads "second" whole.
    const struct {
        const char* name;
        std::string damaged;
        std::string text;
    } rows[] = {
        {"a file whose first byte is 1", "\x01" + W::file(lostStream).substr(1), "good"},
        {"a truncated archive file", W::file(lostStream).substr(0, W::file(lostStream).size() - 3), "good"},
        {"an empty archive file", "", "good"},
        {"a block that declares a byte more than it yields",
         W::chunk(test::SnappyWriter().literal(keptStream).block(keptStream.size() + 1)) +
             W::file(W::archive({{2001, W::textMessage({"never decoded"})}})),
         "kept\ngood"},
        {"a field of wire type 3 ends that message only",
         W::file(W::archive({{2001, ProtoWriter().bytes(3, "before").key(4, 3).bytes(3, "after").str()},
                             {2001, W::textMessage({"next message"})}})),
         "before\nnext message\ngood"},
        {"a message-info without a length",
         W::file(W::archive(ProtoWriter()
                                .bytes(2, ProtoWriter().varint(1, 2001).str())
                                .raw(header({{2001, second.size()}}))
                                .str(),
                            second)),
         "second\ngood"},
        {"a payload past the end of the stream",
         W::file(W::archive(header({{2001, 500}}), W::textMessage({"lost"}))), "good"},
        {"a header past the end of the stream", W::file(lostStream.substr(0, 4)), "good"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // B.iwa sorts after the damaged file, so "good" at the end shows that reading went on.
        auto contents = readDocument({{"Index/A.iwa", row.damaged}, {"Index/B.iwa", textFile({"good"})}});
        ASSERT_TRUE(contents);
        EXPECT_EQ(contents->text, row.text);
    }
}

// Text that is no zip, an empty file and a path that does not exist all give nullopt rather than
// an exception.
TEST(IWork, WhatIsNeitherAFolderNorAZipYieldsNothing) {
    test::TempDir dir;
    EXPECT_EQ(IWork::read(dir.write("Flat.pages", "just some text, not a zip"), kIWorkTextLimit), std::nullopt);
    EXPECT_EQ(IWork::read(dir.write("Empty.key", ""), kIWorkTextLimit), std::nullopt);
    EXPECT_EQ(IWork::read(dir.path() / "Missing.numbers", kIWorkTextLimit), std::nullopt);
    // A package without an Index folder holds nothing.
    std::filesystem::create_directories(dir.path() / "Bare.pages/Data");
    EXPECT_EQ(IWork::read(dir.path() / "Bare.pages", kIWorkTextLimit), std::nullopt);
}

TEST(IWork, ReadsTheIndexEntriesOfAZipWhateverTheirMethod) {
    test::TempDir dir;
    // Entries C and D cannot be read, one for its method and one for its local header. Both are
    // passed over without ending the read, as the slide behind them shows. The others are left out
    // by name: the folder must be "Index" in that case, and the name must end in ".iwa".
    test::ZipWriter zip;
    zip.stored("Index/A.iwa", textFile({"stored"}))
        .deflated("Index/B.iwa", textFile({"deflated"}))
        .add("Index/C.iwa", textFile({"method 12"}), [](auto& e) { e.method = 12; })
        .add("Index/D.iwa", textFile({"bad local header"}), [](auto& e) { e.badLocalSignature = true; })
        .deflated("Index/Slide-1.iwa", textFile({"slide"}))
        .deflated("Data/E.iwa", textFile({"outside Index"}))
        .deflated("index/F.iwa", textFile({"lower-case folder"}))
        .deflated("Index/G.iwa.bak", textFile({"not an archive"}))
        .stored("Index/", "");
    auto contents = IWork::read(dir.write("Deck.key", zip.bytes()), kIWorkTextLimit);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->text, "stored\ndeflated\nslide");
    EXPECT_EQ(contents->slideCount, 1);

    // A sound zip that holds archive files only outside Index gives no result.
    test::ZipWriter noIndex;
    noIndex.deflated("Data/E.iwa", textFile({"outside Index"}));
    EXPECT_EQ(IWork::read(dir.write("Other.pages", noIndex.bytes()), kIWorkTextLimit), std::nullopt);
}

// An "x.iwa" that is a link to /dev/zero, a FIFO or a folder used to hang the
// reader or fill memory; only regular files are read, and links are never
// followed, not even for the Index folder itself.
TEST(IWork, ReadsOnlyRegularFilesInAPackage) {
    test::TempDir dir;
    // "B.iwa" sorts after the entries added below, so its text is reached only if each of those is
    // passed over.
    auto package = writePackage(dir, {{"Index/B.iwa", textFile({"good"})}});
    auto outside = writePackage(dir, {{"Index/Outside.iwa", textFile({"outside"})}}, "Other.pages");
    ASSERT_EQ(::symlink("/dev/zero", (package / "Index/A-zero.iwa").c_str()), 0);
    // Opening a FIFO to read blocks until a writer comes, and none does here, so a reader that
    // opened it would hang the test.
    ASSERT_EQ(::mkfifo((package / "Index/A-fifo.iwa").c_str(), 0600), 0);
    // Points to a sound archive file, so following the link would show up as "outside" in the
    // text.
    ASSERT_EQ(::symlink((outside / "Index/Outside.iwa").c_str(), (package / "Index/A-link.iwa").c_str()), 0);
    std::filesystem::create_directories(package / "Index/A-folder.iwa");
    auto contents = IWork::read(package, kIWorkTextLimit);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->text, "good");

    auto linked = dir.path() / "Linked.pages";
    std::filesystem::create_directories(linked);
    // The Index folder is itself the link here, and its target holds readable text, so nullopt
    // proves it was not entered.
    ASSERT_EQ(::symlink((outside / "Index").c_str(), (linked / "Index").c_str()), 0);
    EXPECT_EQ(IWork::read(linked, kIWorkTextLimit), std::nullopt);
}

// A package whose Index folder holds a chain of folders thousands deep once
// cost the helper 900 MB walking it. The archive files down to 256 levels
// below the Index folder are read, deeper ones are not, and the walk holds
// little memory.
TEST(IWork, ReadsAPackageHoldingADeepChainToTheDepthBound) {
    test::TempDir dir;
    auto package = writePackage(dir, {{"Index/A.iwa", textFile({"top"})}});
    // The number is how many folders lie between Index and the file. B.iwa, below 255 of them, is
    // itself at level 256 and is read; C.iwa, one deeper, is not. The names of 6000 folders make a
    // path of some 12,000 characters, more than the usual limit on a path, hence the helper.
    ASSERT_TRUE(test::makeFolderChain(package / "Index", 6000, "d",
                                      {{255, {"B.iwa", textFile({"within"})}},
                                       {256, {"C.iwa", textFile({"beyond"})}},
                                       {6000, {"D.iwa", textFile({"bottom"})}}}));
    std::optional<IWork::Contents> contents;
    const long long peak = test::peakHeapDuring([&] { contents = IWork::read(package, kIWorkTextLimit); });
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->text, "top\nwithin");
    // Where the heap cannot be watched, the check of the text stands alone.
    if (test::kCanWatchHeap) {
        EXPECT_LT(peak, 1 << 20);
    }
}

// The document's inflate budget is 0x3000000 bytes: a file that uses it up
// leaves nothing for the files after it.
TEST_P(IWorkForms, StopsReadingFilesOnceTheInflateBudgetIsSpent) {
    constexpr std::size_t kBudget = 0x3000000;
    // With the whole budget used by A.iwa, "second" is lost. With 1000 bytes left over, the small
    // B.iwa still fits.
    const struct {
        const char* name;
        std::size_t streamBytes;
        std::string text;
    } rows[] = {
        {"budget spent", kBudget, "first"},
        {"budget nearly spent", kBudget - 1000, "first\nsecond"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string text = W::textMessage({"first"});
        // The filler is a message of type 1, which gives no text, so it uses up budget without
        // touching the expected result.
        std::string stream = W::archive({{2001, text}, {1, std::string(row.streamBytes, 'x')}});
        // Shorten the filler so that the stream is exactly streamBytes long.
        std::size_t over = stream.size() - row.streamBytes;
        // The first try is longer than wanted by the headers and the text message. Taking that
        // excess off the filler gives the exact size, as long as the lengths in the headers keep
        // their width: about 50 million takes four varint bytes both times.
        stream = W::archive({{2001, text}, {1, std::string(row.streamBytes - over, 'x')}});
        ASSERT_EQ(stream.size(), row.streamBytes);
        std::string block;
        snappy::Compress(stream.data(), stream.size(), &block);
        // A.iwa sorts first, so it draws on the budget before B.iwa is read. Its stream is one
        // block, which the run of equal bytes keeps small on disk.
        auto contents = readDocument({{"Index/A.iwa", W::chunk(block)}, {"Index/B.iwa", textFile({"second"})}});
        ASSERT_TRUE(contents);
        EXPECT_EQ(contents->text, row.text);
    }
}

}  // namespace
}  // namespace quarn
