// Splitting the setup helper's output into lines, the once-only flag, and
// the stages the lines give.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "QuarnApp/Onboarding/Setup/DownloadProgress.hpp"
#include "QuarnApp/Onboarding/Setup/LineStream.hpp"
#include "QuarnML/ModelCatalog.hpp"

namespace quarn {
namespace {

using Downloading = SetupStages::Downloading;

// Each row feeds its reads one after the other and joins the lines returned. A line can span
// reads: "PROG" gives nothing, and "RESS 0.5" with its line feed then completes "PROGRESS 0.5".
TEST(LineStreamTest, SplitsAtLineFeedsAndKeepsTheRest) {
    struct Row {
        const char* name;
        std::vector<QByteArray> reads;
        QStringList lines;
    };
    // The row with a NUL byte passes explicit lengths, 6 with the line feed and 5 without, since a
    // plain C string would end at the NUL.
    const Row rows[] = {
        {"two lines and a tail", {"STAGE a\nDONE\nPROG"}, {"STAGE a", "DONE"}},
        {"a line across reads", {"PROG", "RESS 0.5\n"}, {"PROGRESS 0.5"}},
        {"spaces trimmed, a carriage return kept", {"  \tDONE \t\r\n"}, {"DONE \t\r"}},
        {"empty and blank lines dropped", {"\n \t\n\nDONE\n"}, {"DONE"}},
        {"invalid UTF-8 dropped", {"PROGRESS \xff\xfe\nDONE\n"}, {"DONE"}},
        {"a NUL byte stays inside its line", {QByteArray("DO\0NE\n", 6)}, {QString::fromUtf8("DO\0NE", 5)}},
        {"a last line without a line feed never comes", {"DONE"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new stream for each row, so that an unfinished tail such as "PROG" cannot run into the
        // next row's first line.
        LineStream stream;
        QStringList lines;
        for (const QByteArray& read : row.reads) lines += stream.feed(read);
        EXPECT_EQ(lines, row.lines);
    }
}

TEST(LineStreamTest, ALineTooLongIsDroppedUpToItsLineFeedAndMemoryStaysBounded) {
    LineStream stream;
    const QByteArray megabyte(1024 * 1024, 'a');
    qsizetype most = 0;
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(stream.feed(megabyte).isEmpty());
        // Sampled after every read, so the bound holds during the whole 100 MB without a line feed
        // and not just at the end.
        most = std::max(most, stream.buffered());
    }
    EXPECT_LE(most, LineStream::kMaxLine);
    // The first part still belongs to the overlong line and is dropped with it. The line feed ends
    // the dropping, so "DONE" comes through as usual.
    EXPECT_EQ(stream.feed("still the long line\nDONE\n"), QStringList{"DONE"});
    // A line of exactly the limit is kept.
    EXPECT_EQ(stream.feed(QByteArray(LineStream::kMaxLine, 'b') + "\n").size(), 1);
}

TEST(OnceFlagTest, OneClaimWinsAmongManyThreads) {
    OnceFlag flag;
    std::atomic<int> wins = 0;
    std::vector<std::thread> threads;
    // claim() returns true to the caller that gets the flag, so the sum of the wins is the number
    // of threads that got it. Eight threads race for it, and joining them all makes the count
    // final.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { wins += flag.claim() ? 1 : 0; });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wins, 1);
    EXPECT_TRUE(flag.used());
}

class DownloadProgressTest : public ::testing::Test {
protected:
    // The catalogue's two models: 465,000,000 and 972,000,000 bytes.
    DownloadProgress both() const {
        const auto& models = ModelCatalog::all();
        return DownloadProgress(models, double(models[0].approximateBytes + models[1].approximateBytes));
    }
    static SetupStage at(const char* model, double fraction) { return Downloading{QString::fromLatin1(model), fraction}; }
};

TEST_F(DownloadProgressTest, TheFractionCountsAllTheRunsBytes) {
    DownloadProgress progress = both();
    const double total = 1'437'000'000.0;
    EXPECT_EQ(progress.initialStage(), at("Language understanding", 0));
    // Half of the first model over the total of both: 232.5 of 1,437 million bytes, about 0.16.
    EXPECT_EQ(progress.apply(u"PROGRESS 0.5"), at("Language understanding", 232'500'000.0 / total));
    EXPECT_EQ(progress.apply(u"DONE"), at("Language understanding", 465'000'000.0 / total));
    EXPECT_EQ(progress.apply(u"STAGE Downloading Image understanding"), std::nullopt);
    // The STAGE line gave no stage itself but made the second model current. Progress now adds to
    // the finished first one: 465 + 486 = 951 of 1,437 million, about 0.66.
    EXPECT_EQ(progress.apply(u"PROGRESS 0.5"), at("Image understanding", (465'000'000.0 + 486'000'000.0) / total));
    EXPECT_EQ(progress.apply(u"DONE"), at("Image understanding", 1'437'000'000.0 / total));
}

TEST_F(DownloadProgressTest, LinesThatChangeNothing) {
    const char* lines[] = {"progress 0.5", "DONE.", "STAGE Downloading Something else", "STAGE", "Hello", "PROGRESS"};
    DownloadProgress progress = both();
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const auto stage = progress.apply(QString::fromLatin1(line));
        // A bare PROGRESS is the exception in this list: its missing value counts as zero and
        // still gives a stage.
        if (QString::fromLatin1(line) == u"PROGRESS")
            EXPECT_EQ(stage, at("Language understanding", 0));
        else
            EXPECT_EQ(stage, std::nullopt);
    }
    // The unknown STAGE left the first model current.
    EXPECT_EQ(progress.apply(u"PROGRESS 1"), at("Language understanding", 465'000'000.0 / 1'437'000'000.0));
}

TEST_F(DownloadProgressTest, ValuesThatAreNotFiniteNumbersCountAsZero) {
    struct Row {
        const char* value;
        double expected;
    };
    // A value must parse as a whole, so a leading space or a trailing carriage return makes it
    // zero. 1e300 is zero too, although a double can hold it. Finite values outside 0 to 1 are not
    // clamped: 1.5 gives 697.5 of 1,437 million, and -5 a negative fraction.
    const Row rows[] = {{" 0.5", 0},  {"abc", 0},  {"nan", 0},     {"inf", 0},          {"infinity", 0},
                        {"1e300", 0}, {"1e309", 0}, {"0.5x", 0},   {"0.5\r", 0},        {"", 0},
                        {"1.5", 1.5}, {"-5", -5},  {"0x1p-1", 0.5}, {"+0.25", 0.25}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        DownloadProgress progress = both();
        const auto stage = progress.apply(QStringLiteral("PROGRESS %1").arg(QString::fromLatin1(row.value)));
        ASSERT_TRUE(stage);
        const double fraction = std::get<Downloading>(*stage).fraction;
        EXPECT_TRUE(std::isfinite(fraction));
        EXPECT_EQ(fraction, row.expected * 465'000'000.0 / 1'437'000'000.0);
    }
}

TEST_F(DownloadProgressTest, AnEmptyTotalGivesZeroForProgressAndOneForDone) {
    DownloadProgress progress({ModelCatalog::embedder()}, 0);
    // Dividing by the zero total would give no usable number, so progress stays at 0 and DONE
    // alone counts as complete.
    EXPECT_EQ(progress.apply(u"PROGRESS 0.5"), at("Language understanding", 0));
    EXPECT_EQ(progress.apply(u"DONE"), at("Language understanding", 1));
}

}  // namespace
}  // namespace quarn
