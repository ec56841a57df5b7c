// The readers behind the process boundary: the real helper reads as the
// readers do in process; the fault-injecting helper crashes, hangs and swells
// on files of every reader family, and the pool recovers with the next file.
#include "QuarnKit/Pipeline/ExtractorPool.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/PdfFixtures.hpp"
#include "support/TempDir.hpp"
#include "support/ZipWriter.hpp"

namespace quarn {
namespace {

using Outcome = ExtractorPool::Outcome;

const std::filesystem::path kRealHelper = QUARN_BINARY_DIR "/bin/quarn-extract";
const std::filesystem::path kFakeHelper = QUARN_BINARY_DIR "/tests/helpers/quarn_fake_extract";

ExtractorPool::Options helperOptions(const std::filesystem::path& helper) {
    ExtractorPool::Options options;
    options.helper = helper;
    // Long enough for a helper's first start under the sanitizers on a
    // loaded machine; the hanging files wait this out.
    options.deadline = std::chrono::seconds(8);
    options.memoryBytes = std::uint64_t{768} << 20;
    return options;
}

std::string docx(const std::string& words) {
    test::ZipWriter zip;
    zip.deflated("word/document.xml", "<w:document><w:body><w:p><w:r><w:t>" + words +
                                          "</w:t></w:r></w:p></w:body></w:document>");
    return zip.bytes();
}

std::string svg(const std::string& title) {
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><title>)" + title + "</title></svg>";
}

class ExtractorPoolTest : public ::testing::Test {
protected:
    // One file of each reader family, named `stem` and holding `words`.
    std::vector<std::filesystem::path> family(const std::string& stem, const std::string& words) {
        return {
            dir_.write(stem + ".rtf", words),
            dir_.write(stem + ".docx", docx(words)),
            dir_.write(stem + ".pdf", test::pdfOf({{.text = words}})),
            dir_.write(stem + ".svg", svg(words)),
        };
    }

    test::TempDir dir_;
};

TEST_F(ExtractorPoolTest, TheHelperReadsAsTheReadersDoInProcess) {
    ExtractorPool pool(helperOptions(kRealHelper), 1);
    for (const auto& path : family("plain", "harbour lights at dusk")) {
        SCOPED_TRACE(path.filename().string());
        const ExtractorPool::Result result = pool.extract(0, path, 0);
        EXPECT_EQ(result.outcome, Outcome::Read);
        EXPECT_EQ(result.extraction, Extractor::extract(path, 0));
        EXPECT_NE(result.extraction.text.find("harbour"), std::string::npos);
    }
}

// Each fault on each family ends the helper, yields the empty extraction, and
// leaves the slot ready: the next file is read by a fresh helper.
TEST_F(ExtractorPoolTest, AFaultEndsTheHelperOnlyAndTheNextFileIsRead) {
    struct Row {
        const char* stem;
        Outcome outcome;
        std::chrono::seconds deadline;
    } rows[] = {
        {"crash", Outcome::Crashed, std::chrono::seconds(60)},
        {"abort", Outcome::Crashed, std::chrono::seconds(60)},
        {"hang", Outcome::TimedOut, std::chrono::seconds(4)},
        // Touching 768 MiB takes the fake helper most of a minute on a loaded
        // machine: its deadline must not come first.
        {"swell", Outcome::OutOfMemory, std::chrono::seconds(300)},
    };
    const auto good = dir_.write("good.rtf", "still readable");
    for (const Row& row : rows) {
        ExtractorPool::Options options = helperOptions(kFakeHelper);
        options.deadline = row.deadline;
        ExtractorPool pool(options, 2);
        for (const auto& path : family(row.stem, "never read")) {
            SCOPED_TRACE(path.filename().string());
            const ExtractorPool::Result result = pool.extract(1, path, 0);
            // Without the sanitizer a swelling helper meets its address-space
            // limit first, and ends as a crash.
            const bool limited = row.outcome == Outcome::OutOfMemory && result.outcome == Outcome::Crashed;
            if (!limited) {
                EXPECT_EQ(result.outcome, row.outcome);
            }
            EXPECT_EQ(result.extraction, Extraction{});
            EXPECT_EQ(pool.extract(1, good, 0).extraction.text, "still readable");
        }
    }
}

// Helpers that each stay below their own bound but together pass the pool's
// are killed, the largest first, until the rest fit.
TEST_F(ExtractorPoolTest, HelpersTogetherStayWithinThePoolsMemory) {
    ExtractorPool::Options options = helperOptions(kFakeHelper);
    options.memoryBytes = std::uint64_t{4} << 30;
    options.totalMemoryBytes = std::uint64_t{400} << 20;
    options.deadline = std::chrono::seconds(60);
    ExtractorPool pool(options, 2);
    Outcome outcomes[2];
    {
        std::jthread first([&] { outcomes[0] = pool.extract(0, dir_.write("swell-1.rtf", ""), 0).outcome; });
        std::jthread second([&] { outcomes[1] = pool.extract(1, dir_.write("swell-2.rtf", ""), 0).outcome; });
    }
    EXPECT_EQ(outcomes[0], Outcome::OutOfMemory);
    EXPECT_EQ(outcomes[1], Outcome::OutOfMemory);
}

// The pool's bound counts this process with its helpers: a helper holding
// 256 MiB is stopped once this process leaves it too little of the bound,
// though it would fit the bound alone, and left to its deadline when this
// process leaves it room.
TEST_F(ExtractorPoolTest, ThisProcessCountsWithItsHelpersAgainstThePoolsMemory) {
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
    const std::vector<char> ballast(256 * MiB, 1);  // this process holds at least as much as the helper
    const std::uint64_t own = ConfinedProcess::residentBytesOf(::getpid());
    struct Row {
        const char* name;
        std::uint64_t totalMemoryBytes;
        std::chrono::seconds deadline;
        Outcome outcome;
    } rows[] = {
        {"room beside this process", own + 640 * MiB, std::chrono::seconds(5), Outcome::TimedOut},
        {"too little room beside this process", own + 128 * MiB, std::chrono::seconds(300), Outcome::OutOfMemory},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExtractorPool::Options options = helperOptions(kFakeHelper);
        options.totalMemoryBytes = row.totalMemoryBytes;
        options.deadline = row.deadline;
        ExtractorPool pool(options, 1);
        EXPECT_EQ(pool.extract(0, dir_.write("hold.rtf", ""), 0).outcome, row.outcome);
    }
    EXPECT_EQ(ballast.back(), 1);
}

// A file stopped at its deadline keeps the pages its helper streamed.
TEST_F(ExtractorPoolTest, AFileStoppedAtItsDeadlineKeepsTheTextStreamedBefore) {
    ExtractorPool::Options options = helperOptions(kFakeHelper);
    options.deadline = std::chrono::seconds(3);
    ExtractorPool pool(options, 1);
    const ExtractorPool::Result result = pool.extract(0, dir_.write("pages.pdf", "%PDF-1.4"), 0);
    EXPECT_EQ(result.outcome, Outcome::TimedOut);
    EXPECT_EQ(result.extraction.text, "first page\nsecond page\n");
}

TEST_F(ExtractorPoolTest, PlainTextIsReadInProcessEvenWithAHelper) {
    ExtractorPool pool(helperOptions(kFakeHelper), 1);
    for (const char* name : {"crash.txt", "crash.md", "makefile"}) {
        SCOPED_TRACE(name);
        const ExtractorPool::Result result = pool.extract(0, dir_.write(name, "plain words"), 0);
        EXPECT_EQ(result.outcome, Outcome::InProcess);
        EXPECT_EQ(result.extraction.text, "plain words");
    }
}

TEST_F(ExtractorPoolTest, WithoutAHelperFilesAreReadInProcess) {
    for (const char* helper : {"", "/nonexistent/quarn-extract"}) {
        SCOPED_TRACE(helper);
        ExtractorPool::Options options;
        options.helper = helper;
        ExtractorPool pool(options, 1);
        const ExtractorPool::Result result = pool.extract(0, dir_.write("a.txt", "in process"), 0);
        EXPECT_EQ(result.outcome, Outcome::InProcess);
        EXPECT_EQ(result.extraction.text, "in process");
    }
}

}  // namespace
}  // namespace quarn
