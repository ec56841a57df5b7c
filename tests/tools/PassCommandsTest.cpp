// `quarn reembed`, `quarn bakeoff` and `quarn caption` run as child
// processes over an index database, with a home folder holding the tiny
// models; and as the second process on an index that this one keeps writing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/DamagedIndex.hpp"
#include "support/ImageFixtures.hpp"
#include "support/ModelHome.hpp"
#include "support/PdfFixtures.hpp"
#include "support/ProcessFiles.hpp"
#include "support/ToolProcess.hpp"
#include "support/TestIndex.hpp"
#include "tools/quarn/IndexLocation.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// The status stays -1 when the pipe cannot be opened or the command does not exit normally, so it
// cannot pass for a real exit code.
struct ToolRun {
    int status = -1;
    std::string output;
    std::string errors;
};

// Wraps an argument for the shell. A quote inside closes the string, adds an escaped quote and
// reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& argument) {
    std::string text = "'";
    for (char c : argument) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// Runs the built tool with `arguments` in this process's environment.
ToolRun runTool(const std::vector<std::string>& arguments, const fs::path& errorFile) {
    std::string command = quoted(std::string(QUARN_BINARY_DIR) + "/bin/quarn");
    for (const auto& argument : arguments) command += " " + quoted(argument);
    // popen hands over standard output only, so standard error goes to a file and the tests can
    // check the two streams apart.
    command += " 2>" + quoted(errorFile.string());
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    // Drains the pipe to its end before pclose; a child with more output than the pipe holds would
    // otherwise block. Appending by count keeps zero bytes too.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose has waited for the child, when the error text is complete.
    std::ifstream errors(errorFile);
    run.errors.assign(std::istreambuf_iterator<char>(errors), {});
    return run;
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Gives each test its own home folder and index, and points the tool at them through environment
// variables that the child process inherits. Tests derived from it add a captioning set-up on top.
class PassCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_.installEmbedder();
        home_.environment().set("HF_HUB_OFFLINE", "1");
        // Commands run without --db find the fixture's index through this variable.
        home_.environment().set("QUARN_DB", index_.path());
        // Cleared so that a value from the developer's own session cannot change which paths the
        // tool looks at.
        home_.environment().unset("XDG_DATA_HOME");
    }

    ToolRun run(const std::vector<std::string>& arguments) {
        return runTool(arguments, home_.dir().path() / "errors.txt");
    }

    test::ModelHome home_;
    test::TestIndex index_;
};

TEST_F(PassCommandsTest, ReembedMovesTheIndexAndPrintsItsProgressAndReport) {
    index_.addFile("/home/u/notes.txt", {"meeting notes", "holiday photos", "tax return", "fox", "garden"}, "Latn");
    // Five chunks in batches of two give progress at 2, 4 and 5; the last batch holds a single
    // chunk.
    const auto result = run({"reembed", "--batch", "2"});
    EXPECT_EQ(result.status, 0) << result.errors;
    for (const char* line : {"embedded 2/5\n", "embedded 4/5\n", "embedded 5/5\n",
                             "chunks without a vector in the space: 5\n", "vectors written: 5\n",
                             "vectors of other spaces removed: 0\n"}) {
        EXPECT_TRUE(contains(result.output, line)) << line << " in\n" << result.output;
    }
    EXPECT_EQ(index_.vectorCount("e5"), 5);
    // The total equals the e5 count above, so no vector of another space is left beside the new
    // ones.
    EXPECT_EQ(index_.vectorCount(), 5);
}

TEST_F(PassCommandsTest, ReembedWithoutTheModelFailsAndKeepsTheIndex) {
    index_.addFile("/home/u/notes.txt", {"meeting notes"}, "Latn");
    // With the cached model gone the command cannot embed anything. The count checked at the end
    // shows that this failure leaves the old vector in place.
    home_.removeHubCache();
    const auto result = run({"reembed"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.errors, "quarn reembed: ")) << result.errors;
    EXPECT_EQ(index_.vectorCount("Latn"), 1);
}

TEST_F(PassCommandsTest, BakeoffPrintsTheLogAndOneLinePerProbeAndEmbedder) {
    index_.addFile("/home/u/garden.txt",
                   {"Tomatoes, beans and courgettes grow in the garden behind the house every summer, watered daily."});
    index_.addFile("/home/u/Taxes/return.txt",
                   {"The yearly tax return lists income, deductions and the refund that the tax office sent back."});
    // The sample limit of 10 exceeds the two chunks indexed, so both are embedded. The first probe
    // carries a path after `=`, the second is a bare query.
    const auto result = run({"bakeoff", "--sample", "10", "tax return=Taxes/", "garden"});
    EXPECT_EQ(result.status, 0) << result.errors;
    for (const char* piece : {"  corpus sample: 2 chunks (targets included)\n", "  HashedTokenEmbedding: 2 vectors, ",
                              "    embedded 0/2\n", "  intfloat/multilingual-e5-small: 2 vectors, ",
                              "tax return  HashedTokenEmbedding  peak ", "garden  intfloat/multilingual-e5-small  peak ",
                              "  rank -\n"}) {
        EXPECT_TRUE(contains(result.output, piece)) << piece << " in\n" << result.output;
    }
}

// A damaged index, whether the command's work reads the damage or not: the
// command says so in a person's words, without SQLite's text or SQL, writes
// nothing, and exits with the status the application's caption loop tells
// from other failures. They once reported "captioned 0 of 0 files tried"
// over it, or printed SQLite's message with the SQL.
TEST_F(PassCommandsTest, OnADamagedIndexEveryCommandSaysSoAndFails) {
    const struct {
        const char* name;
        test::Damage damage;
    } damages[] = {
        {"garbage", test::Damage::garbageInTheMiddle},
        {"cut to half", test::Damage::truncatedToHalf},
        // Where no command's work reads it: only SQLite's check finds it.
        {"garbage out of sight", test::Damage::garbageOutOfSight},
    };
    for (const auto& damage : damages) {
        // Each kind of damage gets a file of its own. The names contain spaces, so the paths also
        // depend on the quoting in runTool.
        const std::string path = (home_.dir().path() / (std::string(damage.name) + ".index")).string();
        test::makeDamagedIndex(path, {"/home/u/Documents"}, damage.damage);
        const auto damagedSize = fs::file_size(path);
        // Only caption is given --db below; reembed and bakeoff reach the damaged file through
        // this variable.
        home_.environment().set("QUARN_DB", path);
        const std::vector<std::vector<std::string>> commands{
            {"caption", "--limit", "25", "--db", path}, {"reembed"}, {"bakeoff", "--sample", "10", "harbour"}};
        for (const auto& arguments : commands) {
            SCOPED_TRACE(std::string(damage.name) + ", " + arguments.front());
            const auto result = run(arguments);
            EXPECT_EQ(result.status, IndexLocation::kDamagedIndex) << result.errors;
            // Matching from the first character also rules out any other message printed ahead of
            // this one.
            EXPECT_TRUE(result.errors.starts_with("quarn " + arguments.front() + ": The index at " + path +
                                                  " is damaged."))
                << result.errors;
            for (const char* sqlite : {"sql: ", "sqlite ", "malformed", "not a database"})
                EXPECT_FALSE(contains(result.errors, sqlite)) << result.errors;
            EXPECT_TRUE(result.output.empty()) << result.output;
        }
        EXPECT_EQ(fs::file_size(path), damagedSize);
        // A write-ahead log may exist, but it must be empty: content in it would be a write that
        // the unchanged size of the main file does not show.
        EXPECT_FALSE(fs::exists(path + "-wal") && fs::file_size(path + "-wal") > 0);
    }
}

// A bad argument is named in one wording, with the command's usage after it.
TEST_F(PassCommandsTest, RefusesBadArguments) {
    struct Row {
        std::vector<std::string> arguments;
        const char* named;  // the argument the error names; none for a missing query
    };
    // An option with an unusable value is named together with it, as in `--batch 0`; one whose
    // value is missing is named alone. An empty value still counts as given, so `--db ""` is named
    // with its trailing space.
    const std::vector<Row> rows{
        {{"reembed", "--batch", "0"}, "--batch 0"},   {{"reembed", "--batch"}, "--batch"},
        {{"reembed", "--fast"}, "--fast"},            {{"bakeoff"}, nullptr},
        {{"bakeoff", "--sample", "x", "q"}, "--sample x"}, {{"bakeoff", "--verbose", "q"}, "--verbose"},
        {{"caption", "--limit", "0"}, "--limit 0"},   {{"caption", "--limit", "x"}, "--limit x"},
        {{"caption", "--db"}, "--db"},                {{"caption", "--db", ""}, "--db "},
        {{"caption", "--verbose"}, "--verbose"},      {{"prepare", "--fast"}, "--fast"},
    };
    for (const Row& row : rows) {
        const std::string& command = row.arguments.front();
        SCOPED_TRACE(row.arguments.back());
        const auto result = run(row.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(result.output.empty()) << result.output;
        // The trailing space makes the command name match whole, not as the start of a longer one.
        const std::string usage = "usage: quarn " + command + " ";
        if (row.named) {
            EXPECT_TRUE(result.errors.starts_with("quarn " + command + ": bad argument '" + row.named + "'\n" + usage))
                << result.errors;
        } else {
            // A missing query has no argument to name, so only the usage text, starting on a line
            // of its own, is checked.
            EXPECT_TRUE(contains(result.errors, "\n" + usage)) << result.errors;
        }
    }
}

// `quarn <command> --help` (or -h, anywhere among its arguments) prints the
// command's usage to standard output and does nothing else.
TEST_F(PassCommandsTest, EveryCommandShowsItsUsageOnHelp) {
    const std::vector<std::vector<std::string>> rows{
        {"--help"}, {"-h"},
        {"prepare", "--help"}, {"prepare", "--porcelain", "-h"},
        {"caption", "--help"}, {"caption", "--limit", "3", "-h"},
        {"reembed", "-h"}, {"reembed", "--batch", "2", "--help"},
        {"bakeoff", "--help"}, {"bakeoff", "--sample", "5", "-h"},
    };
    for (const auto& arguments : rows) {
        // Help asked for without a command prints the general usage, which has the literal text
        // `<command>` where a name would stand.
        const std::string command = arguments.front().starts_with("-") ? "<command>" : arguments.front();
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(result.output.starts_with("usage: quarn " + command + " ")) << result.output;
        EXPECT_TRUE(contains(result.output, "-h, --help")) << result.output;
        EXPECT_TRUE(result.errors.empty()) << result.errors;
    }
    // Help asked for wins over the work: no index was opened or made.
    EXPECT_EQ(index_.vectorCount(), 0);
}

TEST_F(PassCommandsTest, FindsTheIndexAtTheDefaultPathsAndNeverCreatesOne) {
    // For both optionals, no value means the variable is unset, which differs from an empty
    // string. The second row sets QUARN_DB to "" and expects the data-home path, so an empty value
    // must count as none.
    struct Row {
        const char* name;
        std::optional<std::string> quarnDB;
        std::optional<std::string> dataHome;
        fs::path expected;
    };
    const fs::path data = home_.dir().path() / "data";
    const std::vector<Row> rows{
        {"QUARN_DB", (home_.dir().path() / "elsewhere.sqlite").string(), std::nullopt,
         home_.dir().path() / "elsewhere.sqlite"},
        {"XDG_DATA_HOME", "", data.string(), data / "Quarn" / "m0.sqlite"},
        {"the home folder", std::nullopt, std::nullopt, home_.home() / ".local" / "share" / "Quarn" / "m0.sqlite"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row sets or unsets both variables, since a value left by the row before would
        // otherwise decide the path.
        if (row.quarnDB)
            home_.environment().set("QUARN_DB", *row.quarnDB);
        else
            home_.environment().unset("QUARN_DB");
        if (row.dataHome)
            home_.environment().set("XDG_DATA_HOME", *row.dataHome);
        else
            home_.environment().unset("XDG_DATA_HOME");
        // Caption runs without --db here, so it has to find the default path like the other two.
        for (const auto& arguments :
             std::vector<std::vector<std::string>>{{"reembed"}, {"bakeoff", "query"}, {"caption", "--limit", "25"}}) {
            const auto result = run(arguments);
            EXPECT_EQ(result.status, 1);
            EXPECT_TRUE(contains(result.errors, "quarn " + arguments.front() + ": no index at " + row.expected.string()))
                << result.errors;
        }
        // Checked after all three commands, so one of them creating the file is enough to fail the
        // row.
        EXPECT_FALSE(fs::exists(row.expected));
    }
}

// Adds image and scan files to the index and a private temporary folder, so that tests can assert
// that a run leaves nothing behind in it.
class CaptionCommandTest : public PassCommandsTest {
protected:
    void SetUp() override {
        PassCommandsTest::SetUp();
        // Created before any run, because the tool is pointed at it and the tests later list its
        // contents.
        fs::create_directories(temporary());
        home_.environment().set("TMPDIR", temporary().string());
    }

    fs::path temporary() const { return home_.dir().path() / "tmp"; }

    std::int64_t addImage(const std::string& name, std::int64_t size) {
        const std::string png = test::encodeImage(test::bitmapOfText("Fox", 64, 48, 20), test::ImageFormat::Png);
        const fs::path path = home_.dir().write("pictures/" + name, png);
        // The size recorded is the caller's number, not the length of the PNG, so tests can give
        // each file a distinct one.
        return index_.addFile({.path = path.string(), .uttype = "public.png", .size = size});
    }

    std::int64_t addScan(const std::string& name, std::int64_t size) {
        const fs::path path = home_.dir().write("pictures/" + name, test::pdfOf(test::blankPages(1)));
        const std::int64_t id = index_.addFile({.path = path.string(), .uttype = "com.adobe.pdf", .size = size});
        // Page numbers are stored from zero: the '0' here is what the tool reports as "page 1".
        index_.store().db().run("UPDATE files SET caption_pages = '0' WHERE id = ?;", {id});
        return id;
    }

    // What the index holds for one file: its caption and time, and how many caption chunks, e5
    // vectors and full-text rows belong to it.
    struct CaptionRow {
        std::string caption;
        std::int64_t ms = 0;
        std::int64_t chunks = 0, vectors = 0, fullText = 0;
    };

    // Reads the caption state back through the fixture's own connection. The three counts look
    // only at chunks whose source is 'caption', so body text does not disturb them. An id that
    // matches no file makes at(0) throw.
    CaptionRow stored(std::int64_t id) {
        return index_.store()
            .db()
            .query("SELECT caption, caption_ms,"
                   " (SELECT COUNT(*) FROM chunks WHERE file_id = f.id AND source = 'caption'),"
                   " (SELECT COUNT(*) FROM chunks c JOIN vectors v ON v.chunk_id = c.id"
                   "   WHERE c.file_id = f.id AND c.source = 'caption' AND v.space = 'e5'),"
                   " (SELECT COUNT(*) FROM chunks c JOIN fts_chunks t ON t.rowid = c.id"
                   "   WHERE c.file_id = f.id AND c.source = 'caption')"
                   " FROM files f WHERE id = ?;",
                   {id},
                   [](const Statement& r) {
                       // Columns are taken by position, so this order must follow the SELECT list.
                       return CaptionRow{r.text(0), r.integer(1), r.integer(2), r.integer(3), r.integer(4)};
                   })
            .at(0);
    }
};

TEST_F(CaptionCommandTest, CaptionsThroughTheTinyModelAndSelectsNothingTheSecondTime) {
    home_.installCaptioner();
    const std::vector<std::int64_t> files{addImage("fox.png", 300), addImage("cat.png", 200), addScan("scan.pdf", 100)};
    const auto first = run({"caption", "--limit", "25", "--db", index_.path()});
    EXPECT_EQ(first.status, 0) << first.errors;
    for (const char* piece :
         {"fox.png: ", "cat.png: ", "scan.pdf · page 1: ", "captioned 3 of 3 files tried (3 captions, 0 failed)"}) {
        EXPECT_TRUE(contains(first.output, piece)) << piece << " in\n" << first.output;
    }
    // Each file must have exactly one caption chunk, present in both the vector and the full-text
    // table; a lower count would mean the caption was stored but not searchable both ways.
    for (const std::int64_t id : files) {
        SCOPED_TRACE(id);
        const CaptionRow row = stored(id);
        EXPECT_FALSE(row.caption.empty());
        EXPECT_GE(row.ms, 0);
        EXPECT_EQ(row.chunks, 1);
        EXPECT_EQ(row.vectors, 1);
        EXPECT_EQ(row.fullText, 1);
        EXPECT_TRUE(contains(first.output, row.caption));
    }
    EXPECT_TRUE(fs::is_empty(temporary()));
    const auto second = run({"caption", "--limit", "25", "--db", index_.path()});
    EXPECT_EQ(second.status, 0) << second.errors;
    // Compared whole, because a run that selects nothing has fixed figures: with zero files the
    // average must print as 0 ms.
    EXPECT_EQ(second.output, "captioned 0 of 0 files tried (0 captions, 0 failed), 0 ms per file, 0.0 s\n");
    EXPECT_EQ(home_.hubRequests(), 0);
}

// SIGTERM (as SIGINT) stops the run between files: the tool exits 0 with its
// summary, and every file it reports as tried is stored, the rest untouched.
TEST_F(CaptionCommandTest, ATerminationSignalStopsBetweenFiles) {
    home_.installCaptioner();
    // Enough files that the signal should arrive long before the work is done, and fewer than the
    // limit of 100, so the limit cannot be what ends the run.
    constexpr int kImages = 60;
    for (int i = 0; i < kImages; ++i) addImage("image" + std::to_string(i) + ".png", 1000 + i);
    // runTool returns only after the child has ended; this test needs a handle on a running one to
    // signal it.
    test::ToolProcess tool({"caption", "--limit", "100", "--db", index_.path()}, home_.dir().path() / "errors.txt");
    ASSERT_TRUE(tool.started());
    // Waits for one full line of output, so that the signal lands when work has begun and not
    // during start-up.
    tool.readUntil([](const std::string& output) { return output.find('\n') != std::string::npos; });
    tool.signal(SIGTERM);
    EXPECT_EQ(tool.finish(), 0);
    const auto lines = tool.lines();
    ASSERT_FALSE(lines.empty());
    const std::string& summary = lines.back();
    EXPECT_TRUE(summary.starts_with("captioned ")) << tool.output();
    const auto tried = index_.store().db().query("SELECT COUNT(*) FROM files WHERE caption_ms != 0;", {},
                                                 [](const Statement& r) { return r.integer(0); }).at(0);
    EXPECT_GE(tried, 1);
    // Falling short of the full count is the proof that the run stopped early and did not simply
    // finish.
    EXPECT_LT(tried, kImages);
    EXPECT_TRUE(contains(summary, " of " + std::to_string(tried) + " files tried")) << summary;
    // Tried and untried files must add up: 7 tried leaves 53 still needing a caption. The 100
    // passed here is above 60, so it cuts nothing off.
    EXPECT_EQ(index_.store().imagesNeedingCaption(100).size(), static_cast<std::size_t>(kImages - tried));
    EXPECT_TRUE(fs::is_empty(temporary()));
}

TEST_F(CaptionCommandTest, WithoutTheModelItFailsAndStoresNothing) {
    const std::int64_t image = addImage("fox.png", 300);
    const auto result = run({"caption", "--limit", "25", "--db", index_.path()});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.errors, "quarn caption: caption model unavailable: ")) << result.errors;
    // Zero is also the value of files never tried, so a missing model does not use up the file's
    // turn.
    EXPECT_EQ(stored(image).ms, 0);
    EXPECT_EQ(home_.hubRequests(), 0);
}

// No captioner is installed here either, yet the run succeeds: the model is only required once
// there is a file to caption.
TEST_F(CaptionCommandTest, NothingToCaptionIsNotAnError) {
    index_.addFile("/home/u/notes.txt", {"meeting notes"});
    const auto result = run({"caption", "--limit", "25", "--db", index_.path()});
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_TRUE(contains(result.output, "captioned 0 of 0 files tried")) << result.output;
}

TEST_F(CaptionCommandTest, AMissingIndexIsReportedAndNotCreated) {
    const fs::path missing = home_.dir().path() / "none" / "m0.sqlite";
    const auto result = run({"caption", "--limit", "25", "--db", missing.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.errors, "quarn caption: no index at " + missing.string())) << result.errors;
    // Checks the folder, not just the file, since creating the parent directory would already be a
    // side effect.
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

// What a process of its own (sqlite3) reads from the index at `path`: each
// result row on a line.
std::string readInFreshProcess(const std::string& path, const std::string& sql) {
    // The timeout makes sqlite3 wait up to 60 seconds for a lock instead of failing at once. A
    // separate process matters because connections in this one could still read a log that has
    // been deleted from disk.
    FILE* pipe = ::popen(("sqlite3 -cmd '.timeout 60000' " + quoted(path) + " " + quoted(sql)).c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

// This process holds connections to the index (the fixture's, one a writer
// keeps, and a fresh one for every other commit, as the application makes
// stores all the time) and commits again and again, while `quarn caption` and
// `quarn reembed` open the same index, write and close, one run after
// another. Opening a store must never take this process's locks away: a tool
// closing its connection would then take the index as unused and delete the
// write-ahead log under this process's connections, whose later commits no
// other process would ever see.
TEST_F(CaptionCommandTest, ProcessesThatShareTheIndexKeepEachOthersLocksAndCommits) {
    home_.installCaptioner();
    constexpr int kRounds = 3;
    for (int i = 0; i < kRounds; ++i) addImage("image" + std::to_string(i) + ".png", 1000 + i);
    index_.addFile("/home/u/notes.txt", {"meeting notes", "holiday photos", "tax return", "fox", "garden"}, "Latn");
    const std::string path = index_.path();
    // The fixture's connection must hold a lock from the start, or finding one at the end would
    // prove nothing.
    ASSERT_TRUE(test::holdsPosixLock(::getpid(), path));

    // Only this flag is shared while the thread runs, so only it is atomic. The two variables
    // below belong to the writer until join.
    std::atomic<bool> stop{false};
    int commits = 0;
    std::string failure;
    std::thread writer([&] {
        try {
            // Stays open for the whole loop, so its locks are the ones a careless close elsewhere
            // in the process would drop.
            IndexStore kept(path);
            while (!stop) {
                // Opened and closed on every pass. Under POSIX, closing any descriptor of a file
                // releases all locks the process has on it, which is the case this provokes.
                IndexStore fresh(path);
                fresh.addRoot("/fresh/" + std::to_string(commits));
                kept.addRoot("/kept/" + std::to_string(commits));
                // Counts passes, not roots: each one adds two, one through either connection.
                ++commits;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        } catch (const std::exception& error) {
            // An exception leaving a thread's function would terminate the program, so its text is
            // kept and checked on the main thread.
            failure = error.what();
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // One image per round, so the three rounds cover the three images and each caption run has
        // something to write.
        const auto caption = run({"caption", "--limit", "1", "--db", path});
        EXPECT_EQ(caption.status, 0) << caption.errors;
        const auto reembed = run({"reembed", "--batch", "2"});
        EXPECT_EQ(reembed.status, 0) << reembed.errors;
    }
    stop = true;
    // Must come before `commits` and `failure` are read; reading them earlier would race with the
    // writer.
    writer.join();
    EXPECT_EQ(failure, "");
    ASSERT_GE(commits, 1);
    // One more commit through the oldest connection, made after all the tools have closed theirs.
    // It is the extra 1 in the expected count.
    index_.store().addRoot("/fixture");

    EXPECT_TRUE(test::holdsPosixLock(::getpid(), path));
    // A deleted file still open here would be a log removed under a live connection.
    EXPECT_EQ(test::deletedFilesOpen(::getpid(), path), std::vector<std::string>{});
    // Ten passes, for example, give 2 * 10 + 1 = 21 roots, followed by 3 captioned files, 5 body
    // vectors and sqlite's "ok".
    const std::string expected = std::to_string(2 * commits + 1) + "\n" + std::to_string(kRounds) + "\n5\nok\n";
    EXPECT_EQ(readInFreshProcess(path, "SELECT COUNT(*) FROM roots; SELECT COUNT(*) FROM files WHERE caption_ms != 0;"
                                       " SELECT COUNT(*) FROM chunks c JOIN vectors v ON v.chunk_id = c.id"
                                       " WHERE c.source = 'body' AND v.space = 'e5'; PRAGMA integrity_check;"),
              expected);
}

}  // namespace
}  // namespace quarn
