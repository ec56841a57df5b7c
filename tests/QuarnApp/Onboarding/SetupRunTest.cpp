// Setup's download through scripted stand-ins of the setup helper: the
// stages their output gives, their ways of failing, and the end of a helper
// that outlives its welcome.
#include <gtest/gtest.h>

#include <QFile>
#include <csignal>
#include <sys/stat.h>

#include "OnboardingFixture.hpp"
#include "QuarnML/ModelCatalog.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Downloading = SetupStages::Downloading;
using test::runUntil;

// Puts small shell scripts in the place of the setup helper, runs the model's setup against them,
// and checks the stages it reports and the download problem it records. Each test points the
// environment at a script and sets any limits before the model is built. runSetup() then builds
// the model, starts it and turns the event loop until setup is over, while fractions() picks the
// download progress out of `reports`. With no folders chosen, a failed download still ends in
// Finished{0}, so failures show in downloadProblem() and not in the stage.
constexpr double kTotal = 1'437'000'000.0;  // both models
constexpr double kEmbedder = 465'000'000.0;
const char* const kFailure = PrepareRun::kDownloadFailure;

class SetupRunTest : public ::testing::Test, public test::OnboardingFixture {
protected:
    // A helper made of `body` under /bin/sh, executable unless told.
    fs::path script(const std::string& body, bool executable = true, const std::string& interpreter = "/bin/sh") {
        // The body follows a shebang line, so the kernel picks the interpreter: one that does not
        // exist makes the start fail although the file itself is there and executable.
        const fs::path path = dir.write("bin/quarn", "#!" + interpreter + "\n" + body + "\n");
        if (executable) fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    void useTool(const fs::path& tool) {
        // The path is captured by value, since the callback is called long after the argument is
        // gone.
        environment.locateTool = [tool] { return std::optional<fs::path>(tool); };
    }
    // Runs setup with no folders chosen until it has finished or failed.
    SetupStage runSetup() {
        make();
        model->startSetup();
        // EXPECT, because ASSERT cannot be used in a function that returns a value; after a
        // timeout the stage reached so far is returned.
        EXPECT_TRUE(runUntil([&] { return !model->isSettingUp(); }));
        return model->stage();
    }
    std::vector<double> fractions() const {
        std::vector<double> result;
        // Other stages are passed over, so the result keeps the order of the reports but not their
        // positions.
        for (const SetupStage& stage : reports)
            if (const auto* downloading = std::get_if<Downloading>(&stage)) result.push_back(downloading->fraction);
        return result;
    }
};

TEST_F(SetupRunTest, OutputsAndTheStagesTheyGive) {
    struct Row {
        const char* name;
        std::string body;
        std::vector<double> fractions;  // after the first stage's 0
        std::optional<QString> problem;  // why the download failed; setup finishes all the same
    };
    const std::optional<QString> finished;
    // The general text stands for a failure without a reason, and also for a death by signal after
    // a reason was given.
    const std::optional<QString> failed = QString::fromLatin1(kFailure);
    // The embedder is 465 MB of 1437 MB, so its PROGRESS 0.5 gives 232.5 / 1437, about 0.162, and
    // its DONE 465 / 1437, about 0.324. Half of the remaining 972 MB then gives 951 / 1437, about
    // 0.662. PROGRESS 1.5 is not cut to the model's share and gives about 0.485. Of several
    // reasons the last one with text counts: a bare ERROR does not replace "Two".
    const Row rows[] = {
        {"the golden fractions",
         "printf 'STAGE Downloading Language understanding\\nPROGRESS 0.5\\nDONE\\n"
         "STAGE Downloading Image understanding\\nPROGRESS 0.5\\n'",
         {232'500'000.0 / kTotal, kEmbedder / kTotal, (kEmbedder + 486'000'000.0) / kTotal},
         finished},
        {"1.5 carries through", "echo 'PROGRESS 1.5'", {1.5 * kEmbedder / kTotal}, finished},
        {"values that count as 0",
         "printf 'PROGRESS  0.5\\n-\\nPROGRESS abc\\n-\\nPROGRESS nan\\n-\\nPROGRESS inf\\n-\\nPROGRESS 1e300\\n'",
         {0, 0, 0, 0, 0},
         finished},
        {"lower case and a full stop are ignored", "printf 'progress 0.5\\nDONE.\\n'", {}, finished},
        {"an unknown STAGE changes nothing", "printf 'STAGE Downloading Else\\nPROGRESS 1\\n'", {kEmbedder / kTotal},
         finished},
        {"a DONE without a line feed never applies", "printf 'DONE'", {}, finished},
        {"a line split across two reads", "printf 'PROG'; sleep 0.3; printf 'RESS 0.5\\n'", {232'500'000.0 / kTotal},
         finished},
        {"garbage, CR line ends and invalid UTF-8", "printf 'PROGRESS 0.5\\r\\n\\377\\376\\n\\000\\001\\nDONE\\n'",
         {0, kEmbedder / kTotal}, finished},
        {"exit 3", "echo 'PROGRESS 0.5'; exit 3", {232'500'000.0 / kTotal}, failed},
        {"killed by a signal", "kill -9 $$", {}, failed},
        {"exit 0 without a line", "exit 0", {}, finished},
        {"the helper's reason", "echo 'ERROR could not reach the model hub'; exit 1", {}, "Could not reach the model hub"},
        {"the last reason counts", "printf 'ERROR one\nERROR two\nERROR\n'; exit 1", {}, "Two"},
        {"a reason with exit 0 is no failure", "echo 'ERROR not really'", {}, finished},
        {"a reason and then a signal", "echo 'ERROR could not reach the model hub'; kill -9 $$", {}, failed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture lives through all rows, so the reports of the row before must go first.
        reports.clear();
        useTool(script(row.body));
        EXPECT_EQ(runSetup(), SetupStage(SetupStages::Finished{0}));
        EXPECT_EQ(model->downloadProblem(), row.problem);
        // Setup reports a download at 0 before the helper has printed a line, so every row begins
        // with it.
        std::vector<double> expected{0};
        expected.insert(expected.end(), row.fractions.begin(), row.fractions.end());
        // The doubles are compared exactly; the expected values are therefore written as quotients
        // and not as rounded decimals.
        EXPECT_EQ(fractions(), expected);
        EXPECT_EQ(std::get<Downloading>(reports.front()).model, "Language understanding");
    }
}

TEST_F(SetupRunTest, TheHelperGetsExactlyItsArguments) {
    const fs::path record = dir.path() / "arguments";
    // The quoted "$@" keeps each argument whole, and the brackets would show an empty argument or
    // one with blanks. An argument too many changes the file as well.
    useTool(script("for a in \"$@\"; do echo \"[$a]\"; done > '" + record.native() + "'"));
    make();
    model->setDescribeImages(false);
    model->startSetup();
    ASSERT_TRUE(runUntil([&] { return !model->isSettingUp(); }));
    QFile file(QString::fromStdString(record.native()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "[prepare]\n[--porcelain]\n[--no-captioner]\n");
}

TEST_F(SetupRunTest, AHelperThatCannotStart) {
    struct Row {
        const char* name;
        // A function, so that the file is made inside the loop after bin was emptied; two rows
        // write the same bin/quarn.
        std::function<fs::path()> make;
        bool launchFails;  // else there is no download at all
    };
    const Row rows[] = {
        {"missing interpreter", [&] { return script("exit 0", true, "/nonexistent/sh"); }, true},
        {"not executable", [&] { return script("exit 0", false); }, false},
        {"a folder in its place", [&] { return folder("bin/quarn-folder"); }, false},
        {"missing", [&] { return dir.path() / "bin" / "absent"; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir.path() / "bin");
        reports.clear();
        useTool(row.make());
        const SetupStage end = runSetup();
        EXPECT_EQ(end, SetupStage(SetupStages::Finished{0}));
        if (row.launchFails) {
            // ASSERT stops the test here, before the next line would dereference an empty
            // optional.
            ASSERT_TRUE(model->downloadProblem());
            EXPECT_TRUE(model->downloadProblem()->startsWith(PrepareRun::kLaunchFailure));
        } else {
            EXPECT_FALSE(model->downloadProblem());
            // A tool that cannot be used at all skips the download without a stage, and that does
            // not count as a problem.
            EXPECT_TRUE(fractions().empty());
        }
    }
}

TEST_F(SetupRunTest, WithoutModelsToDownloadIndexingStartsAtOnce) {
    // With both models cached the script must not run: its PROGRESS line would show up in
    // fractions().
    cache(ModelCatalog::embedder());
    cache(ModelCatalog::captioner());
    useTool(script("echo 'PROGRESS 0.5'"));
    offers = {{folder("Documents"), true}};
    make();
    model->startSetup();
    ASSERT_TRUE(runUntil([&] { return !indexCalls.empty(); }));
    EXPECT_TRUE(fractions().empty());
    EXPECT_EQ(reports.front(), SetupStage(SetupStages::Indexing{"Documents", 0, 0, 1, 1}));
}

TEST_F(SetupRunTest, AFloodOfLinesIsAppliedInFewStagesAndEndsRight) {
    // head ends after its 800,000 lines, which ends yes through the closed pipe, and DONE comes
    // last. Each line is 13 bytes long.
    useTool(script("yes 'PROGRESS 0.5' | head -n 800000; echo DONE"));
    EXPECT_EQ(runSetup(), SetupStage(SetupStages::Finished{0}));
    // The limit allows fewer than one stage for 40 lines, so lines have to be applied in batches.
    EXPECT_LT(reports.size(), 20'000u);  // 800,000 lines, 10.4 MB
    // DONE must survive the batching: the last fraction is 465 / 1437 and not the 0.162 of the
    // flood.
    EXPECT_EQ(fractions().back(), kEmbedder / kTotal);
}

TEST_F(SetupRunTest, ALongRunWithoutLineFeedsStaysBounded) {
    // A single line of 100 million letters, which the line feed ends before DONE; the long line
    // gives no stage and DONE still applies.
    useTool(script("head -c 100000000 /dev/zero | tr '\\000' a; printf '\\nDONE\\n'"));
    EXPECT_EQ(runSetup(), SetupStage(SetupStages::Finished{0}));
    EXPECT_EQ(fractions(), (std::vector<double>{0, kEmbedder / kTotal}));
}

TEST_F(SetupRunTest, ASilentHelperIsEndedAtTheLimit) {
    // exec replaces the shell, so the signal reaches sleep itself and leaves no child behind. The
    // second script closes its output while it runs on, so the end of output must not pass for the
    // end of the process.
    const std::string scripts[] = {"exec sleep 600", "exec >&-; exec sleep 600"};  // silent; output closed
    environment.toolLimits.silence = std::chrono::milliseconds(300);
    environment.toolLimits.grace = std::chrono::milliseconds(200);
    for (const std::string& body : scripts) {
        SCOPED_TRACE(body);
        useTool(script(body));
        EXPECT_EQ(runSetup(), SetupStage(SetupStages::Finished{0}));
        EXPECT_EQ(model->downloadProblem(), QString::fromLatin1(kFailure));
        // The end of setup and the end of the process are separate events, so the second is waited
        // for on its own.
        ASSERT_TRUE(runUntil([&] { return model->helperRun()->processId() == 0; }));
    }
}

TEST_F(SetupRunTest, AHelperThatIgnoresTerminationIsKilledWhenTheModelGoesAway) {
    useTool(script("trap '' TERM; echo 'PROGRESS 0.5'; while :; do :; done"));
    environment.toolLimits.grace = std::chrono::milliseconds(300);
    make();
    model->startSetup();
    // Two fractions are the opening 0 and the script's 0.5. As the echo follows the trap, the
    // script surely ignores SIGTERM by now.
    ASSERT_TRUE(runUntil([&] { return fractions().size() == 2; }));
    // Read before the reset, which takes the run and its process id away.
    const auto pid = pid_t(model->helperRun()->processId());
    ASSERT_GT(pid, 0);
    model.reset();
    // Signal 0 sends nothing and only asks whether the process exists. A dead child not yet waited
    // for would still be found, so ESRCH shows that it was reaped too.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace quarn
