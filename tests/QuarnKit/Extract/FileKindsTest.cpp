/*
 * Checks how files are sorted into kinds before they are read: by extension, by known name, and
 * for iWork and Lottie files by a look at the content. The set tests pin the lists that the
 * decisions draw on, and the table tests write small files and ask the Extractor about each. The
 * FIFO test covers the readers as well as the checks, because a pipe can block whoever opens it.
 */
#include "QuarnKit/Extract/Extractor.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Linux/FileDescriptor.hpp"
#include "QuarnKit/Extract/Lottie.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

// Holds "layers", "fr" and "op" near its start, which the sniff test below relies on.
const std::string kLottieHead = R"({"v":"5.7.4","fr":30,"ip":0,"op":90,"w":300,"h":300,"layers":[]})";

TEST(FileKinds, SetsHoldTheirMembers) {
    // The sizes are pinned, so adding or dropping a member means changing the number here too.
    EXPECT_EQ(Extractor::skippedDirectories().size(), 32u);
    EXPECT_TRUE(Extractor::skippedDirectories().contains("Library"));
    EXPECT_FALSE(Extractor::skippedDirectories().contains("library"));  // compared exactly
    EXPECT_EQ(Extractor::documentTextExtensions().size(), 13u);
    EXPECT_EQ(Extractor::imageExtensions().size(), 10u);
    EXPECT_EQ(Extractor::officeExtensions(), (Extractor::Set{"docx", "xlsx", "pptx"}));
    EXPECT_EQ(Extractor::iWorkExtensions(), (Extractor::Set{"pages", "numbers", "key"}));
    // Both sets must lie within the plain text set: an extension added to either one has to be in
    // plainTextExtensions() as well.
    for (const auto* set : {&Extractor::documentTextExtensions(), &SourceFiles::readable()}) {
        for (const std::string& ext : *set) EXPECT_TRUE(Extractor::plainTextExtensions().contains(ext)) << ext;
    }
    for (const char* ext : {"json", "xml", "html", "rtf"}) {
        EXPECT_TRUE(Extractor::plainTextExtensions().contains(ext)) << ext;
    }
}

TEST(FileKinds, AcceptsByLowerCasedExtensionOrKnownName) {
    test::TempDir dir;
    struct Row {
        const char* name;
        bool accepted;
    };
    const Row rows[] = {
        {"Report.PDF", true}, {"drawing.svg", true},   {"anim.lottie", true}, {"notes.txt", true},
        {"photo.JPG", true},  {"letter.docx", true},   {"sheet.XLSX", true},  {"data.json", true},
        {"main.swift", true}, {"Makefile", true},      {"Dockerfile", true},  {"notes", false},
        {"archive.zip", false}, {"movie.mp4", false},  {"app.o", false},      {".gitignore", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each file holds just "x", so the name alone decides: data.json is accepted although it
        // is not JSON. A leading dot starts no extension, which leaves .gitignore with neither an
        // extension nor a known name.
        EXPECT_EQ(Extractor::canExtract(dir.write(row.name, "x")), row.accepted);
    }
}

TEST(FileKinds, IWorkDocumentsMustBePackagesOrZipFiles) {
    test::TempDir dir;
    dir.write("Deck.key/Index/Document.iwa", "x");
    dir.write("Plain.pages/Index", "x");  // an "Index" of any kind will do
    dir.write("Empty.key/Data/x.png", "x");
    struct Row {
        const char* name;
        std::optional<std::string> content;  // nothing: the folder written above
        bool accepted;
    };
    // A folder needs an Index entry and a file needs the four bytes that open a zip.
    // Exactly.numbers has those four and nothing more, and passes; Short.key stops after three and
    // does not.
    const Row rows[] = {
        {"Deck.key", std::nullopt, true},
        {"Plain.pages", std::nullopt, true},
        {"Empty.key", std::nullopt, false},
        {"Zipped.key", std::string("PK\x03\x04rest of the archive", 22), true},
        {"Exactly.numbers", std::string("PK\x03\x04", 4), true},
        {"Short.key", std::string("PK\x03", 3), false},
        {"Text.key", std::string("just some notes"), false},
        {"Empty.numbers", std::string(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto path = row.content ? dir.write(row.name, *row.content) : dir.path() / row.name;
        EXPECT_EQ(Extractor::isIWorkContainer(path), row.accepted);
        // For iWork names the general check has to give the same answer as the container check, so
        // a text file named .key is turned away here too.
        EXPECT_EQ(Extractor::canExtract(path), row.accepted);
    }
    EXPECT_FALSE(Extractor::canExtract(dir.path() / "Missing.key"));
}

// A FIFO named like a document is answered without blocking and without
// being opened at all: no writer ever opens these pipes, so a blocking open
// would hang, and inotify would report any open.
TEST(FileKinds, NoReaderOpensAFifo) {
    test::TempDir dir;
    const char* names[] = {"Deck.key", "anim.json", "x.txt", "notes.rtf", "a.docx", "a.xlsx", "a.pptx", "a.lottie"};
    // Non-blocking, so that the read at the end returns at once when no event is queued.
    FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch);
    for (const char* name : names) {
        ASSERT_EQ(::mkfifo((dir.path() / name).c_str(), 0600), 0);
        // Each watch is placed after its pipe exists and before any reader is called; an open made
        // earlier would go unreported.
        ASSERT_GE(::inotify_add_watch(watch.get(), (dir.path() / name).c_str(), IN_OPEN), 0);
    }
    auto at = [&](const char* name) { return dir.path() / name; };
    EXPECT_FALSE(Extractor::canExtract(at("Deck.key")));
    EXPECT_FALSE(Extractor::isIWorkContainer(at("Deck.key")));
    EXPECT_FALSE(Extractor::isLottieJSON(at("anim.json")));
    EXPECT_EQ(Extractor::plain(at("x.txt"), Extractor::kTextLimit), Extraction{});
    EXPECT_EQ(Extractor::plain(at("notes.rtf"), Extractor::kTextLimit), Extraction{});
    EXPECT_EQ(Extractor::docx(at("a.docx")), Extraction{});
    EXPECT_EQ(Extractor::xlsx(at("a.xlsx")), Extraction{});
    EXPECT_EQ(Extractor::pptx(at("a.pptx")), Extraction{});
    EXPECT_EQ(Lottie::animationJSON(at("a.lottie")), std::nullopt);
    EXPECT_EQ(Lottie::animationJSON(at("anim.json")), std::nullopt);
    char events[4096];
    // A failed read with EAGAIN means the queue is empty. errno is looked at straight afterwards,
    // before another call can change it.
    EXPECT_EQ(::read(watch.get(), events, sizeof events), -1);  // nothing was opened
    EXPECT_EQ(errno, EAGAIN);
}

TEST(FileKinds, LottieSniffReadsTheFirst2048Bytes) {
    test::TempDir dir;
    EXPECT_TRUE(Extractor::isLottieJSON(dir.write("short.json", kLottieHead)));
    EXPECT_TRUE(Extractor::isLottieJSON(dir.write("long.json", kLottieHead + std::string(10'000, ' '))));
    // 2040 spaces and the 8 characters of "layers" with its quotes fill the 2048 bytes exactly, so
    // "fr" and "op" fall outside the part that is read and the file is not taken for an animation.
    const std::string late = std::string(2048 - 8, ' ') + R"("layers" "fr" "op")";
    EXPECT_FALSE(Extractor::isLottieJSON(dir.write("late.json", late)));
    // "layers" and "op" without "fr" are not enough, which keeps ordinary JSON that happens to use
    // such keys as text.
    EXPECT_FALSE(Extractor::isLottieJSON(dir.write("package.json", R"({"name":"x","layers":"a","op":1})")));
    EXPECT_FALSE(Extractor::isLottieJSON(dir.path() / "missing.json"));
}

}  // namespace
}  // namespace quarn
