// `quarn prepare` run as the application runs it: a child process whose
// standard output is a pipe, against a loopback hub.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/FakeHub.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"
#include "support/TinyVisionLanguage.hpp"
#include "support/ToolProcess.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

const std::string kEmbedder = "intfloat/multilingual-e5-small";
// The cache folders checked below spell these ids as `models--` plus the id, with `/` written as
// `--`.
const std::string kCaptioner = "HuggingFaceTB/SmolVLM2-500M-Video-Instruct-mlx";

// A status of -1 with no lines means the tool could not be started.
struct Outcome {
    int status = -1;
    std::vector<std::string> lines;
    std::string errors;
};

// Runs the built tool with `arguments`; gives up (and kills it) after 60 s.
Outcome runPrepare(const std::vector<std::string>& arguments, const fs::path& errorFile) {
    test::ToolProcess tool(arguments, errorFile);
    if (!tool.started()) return {};
    Outcome outcome;
    // Waits for the child to end, so the lines and the error file read next are complete.
    outcome.status = tool.finish();
    outcome.lines = tool.lines();
    std::ifstream errors(errorFile);
    outcome.errors.assign(std::istreambuf_iterator<char>(errors), {});
    return outcome;
}

// Checks `lines` are exactly the porcelain forms, for `names` in order, each
// model's PROGRESS values rising from 0 to 1 before its DONE, and at most one
// ERROR line, the last. Returns the number of completed models.
std::size_t checkPorcelain(const std::vector<std::string>& lines, const std::vector<std::string>& names) {
    // `model` is the index of the next name expected, `open` is true between a STAGE and its DONE
    // or ERROR, and `last` is the latest fraction, with -1 for none yet.
    std::size_t model = 0, done = 0;
    double last = -1;
    bool open = false;
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        if (line.starts_with("STAGE ")) {
            EXPECT_FALSE(open) << "a new stage before DONE";
            EXPECT_LT(model, names.size());
            // The expectation above does not stop the function, so the index is guarded again
            // before use.
            if (model < names.size()) {
                EXPECT_TRUE(line.ends_with(names[model]));
            }
            ++model;
            open = true;
            last = -1;
        } else if (line.starts_with("PROGRESS ")) {
            EXPECT_TRUE(open);
            const std::string value = line.substr(9);
            char* end = nullptr;
            // strtod stops at the first character it cannot use: in "0,5" that is the comma, and
            // the check on `end` fails. It also accepts an empty string and skips leading spaces,
            // which the check after it rejects.
            const double fraction = std::strtod(value.c_str(), &end);
            EXPECT_EQ(*end, '\0') << "not a C-locale number";
            EXPECT_FALSE(value.empty() || std::isspace(static_cast<unsigned char>(value.front())));
            // Repeated values are allowed, falling ones are not. The first value of a stage passes
            // against -1 and must then be exactly 0.
            EXPECT_GE(fraction, last);
            if (last < 0) {
                EXPECT_EQ(fraction, 0.0);
            }
            EXPECT_LE(fraction, 1.0);
            last = fraction;
        } else if (line.starts_with("ERROR ")) {
            // Compares addresses, not text, so an ERROR line passes only at the last position even
            // if an equal line stands there.
            EXPECT_EQ(&line, &lines.back()) << "a line after the reason";
            EXPECT_TRUE(open) << "a reason outside a model's stage";
            // Closes the stage without raising `done`, so a failed model is not counted as
            // completed.
            open = false;
        } else if (line == "DONE") {
            EXPECT_TRUE(open);
            EXPECT_EQ(last, 1.0);
            open = false;
            ++done;
        } else {
            ADD_FAILURE() << "a line of no porcelain form";
        }
    }
    // A stage that ends in neither DONE nor ERROR is left out of the count, so callers must
    // compare the result with the number they expect.
    return done;
}

class PrepareCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment_.set("HOME", (dir_.path() / "home").string());
        environment_.set("HF_HUB_CACHE", (dir_.path() / "hub").string());
        // Sends the tool's requests to the hub inside this process. The two variables unset below
        // could otherwise come in from the developer's session and change the outcome.
        environment_.set("HF_ENDPOINT", hub_.endpoint());
        environment_.unset("HF_HUB_OFFLINE");
        environment_.unset("HF_HOME");
        // The ONNX file is a decoy: the hub offers it, and the tests check that it is not fetched.
        hub_.addRepository(kEmbedder, test::fakeHash("e5"),
                           {{"config.json", "{}"}, {"model.safetensors", std::string(300000, 'e')},
                            {"sentencepiece.bpe.model", std::string(5000, 's')}, {"onnx/model.onnx", "skipped"}});
        // The seed is repeated where the tests list the expected files, so both calls must use the
        // same one.
        auto captioner = test::TinyVisionLanguage::random(5).files();
        captioner["README.md"] = "skipped";
        hub_.addRepository(kCaptioner, test::fakeHash("vlm"), captioner);
    }

    // The seed must be the one given to addRepository for that model, since its hash names the
    // snapshot folder.
    fs::path snapshotOf(const std::string& folder, const std::string& commitSeed) const {
        return dir_.path() / "hub" / folder / "snapshots" / test::fakeHash(commitSeed);
    }

    test::TempDir dir_;
    test::FakeHub hub_;
    // Declared last and so destroyed first, before the hub and the folder that its values point
    // to.
    test::ScopedEnvironment environment_;
};

TEST_F(PrepareCommandTest, PorcelainReportsEachModelInTurn) {
    const auto outcome = runPrepare({"prepare", "--porcelain"}, dir_.path() / "stderr.txt");
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(checkPorcelain(outcome.lines, {"Language understanding", "Image understanding"}), 2u);
    const auto e5 = snapshotOf("models--intfloat--multilingual-e5-small", "e5");
    EXPECT_TRUE(fs::exists(e5 / "model.safetensors"));
    EXPECT_TRUE(fs::exists(e5 / "sentencepiece.bpe.model"));
    EXPECT_FALSE(fs::exists(e5 / "onnx/model.onnx"));
    // Every file the vision-language runtime reads comes down, and nothing else.
    const auto vlm = snapshotOf("models--HuggingFaceTB--SmolVLM2-500M-Video-Instruct-mlx", "vlm");
    for (const auto& [name, bytes] : test::TinyVisionLanguage::random(5).files()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::exists(vlm / name));
    }
    EXPECT_FALSE(fs::exists(vlm / "README.md"));
}

TEST_F(PrepareCommandTest, NoCaptionerDownloadsOnlyTheEmbedder) {
    const auto outcome = runPrepare({"prepare", "--porcelain", "--no-captioner"}, dir_.path() / "stderr.txt");
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(checkPorcelain(outcome.lines, {"Language understanding"}), 1u);
    // The whole model folder must be absent, which is stricter than checking for its files.
    EXPECT_FALSE(fs::exists(dir_.path() / "hub" / "models--HuggingFaceTB--SmolVLM2-500M-Video-Instruct-mlx"));
}

TEST_F(PrepareCommandTest, AModelOnDiskIsSkippedAndNotReported) {
    // An empty folder is enough for the model to count as present. The final check, that no
    // snapshot appeared, shows it was really skipped.
    fs::create_directories(dir_.path() / "hub" / "models--intfloat--multilingual-e5-small");
    const auto outcome = runPrepare({"prepare", "--porcelain"}, dir_.path() / "stderr.txt");
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(checkPorcelain(outcome.lines, {"Image understanding"}), 1u);
    EXPECT_FALSE(fs::exists(snapshotOf("models--intfloat--multilingual-e5-small", "e5")));
}

TEST_F(PrepareCommandTest, FailuresExitNonZeroWithAMessage) {
    struct Row {
        const char* name;
        std::string repo;
        test::FakeHub::Fault fault;
        // Models finished before the failure: the embedder comes first, so a captioner fault
        // leaves 1 and an embedder fault 0.
        std::size_t completed;
        std::string reason;  // the last line
    };
    const std::vector<Row> rows{
        {"embedder file of the wrong size", kEmbedder, test::FakeHub::Fault::ShortBody, 0,
         "ERROR the model hub sent files that could not be used"},
        {"captioner file missing", kCaptioner, test::FakeHub::Fault::Missing, 1,
         "ERROR the model hub does not offer Image understanding"},
        {"embedder interrupted", kEmbedder, test::FakeHub::Fault::Interrupt, 0, "ERROR could not reach the model hub"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A cache per row, because a model fetched in an earlier row would be found on disk and
        // skipped, and its fault never met.
        environment_.set("HF_HUB_CACHE", (dir_.path() / row.name).string());
        hub_.setFault(row.repo, "model.safetensors", row.fault);
        const auto outcome = runPrepare({"prepare", "--porcelain"}, dir_.path() / "stderr.txt");
        // Cleared before the checks, since a failing ASSERT leaves the test at once and the next
        // row must start without this fault.
        hub_.setFault(row.repo, "model.safetensors", test::FakeHub::Fault::None);
        EXPECT_NE(outcome.status, 0);
        EXPECT_NE(outcome.errors.find("quarn prepare: "), std::string::npos) << outcome.errors;
        ASSERT_FALSE(outcome.lines.empty());
        EXPECT_EQ(outcome.lines.back(), row.reason);
        EXPECT_EQ(checkPorcelain(outcome.lines, {"Language understanding", "Image understanding"}), row.completed);
    }
}

TEST_F(PrepareCommandTest, NoNetworkFails) {
    // Replaces the fake hub's address with a loopback port where no server is expected, so
    // connecting fails quickly and without a real network.
    environment_.set("HF_ENDPOINT", "http://127.0.0.1:1");
    const auto outcome = runPrepare({"prepare", "--porcelain"}, dir_.path() / "stderr.txt");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.errors.find("Language understanding"), std::string::npos) << outcome.errors;
    // Only one name is passed: a second STAGE line would fail the check, so the run must stop at
    // the first model.
    EXPECT_EQ(checkPorcelain(outcome.lines, {"Language understanding"}), 0u);
    // The reason, in words the setup window can show.
    ASSERT_FALSE(outcome.lines.empty());
    EXPECT_EQ(outcome.lines.back(), "ERROR could not reach the model hub");
}

TEST_F(PrepareCommandTest, UnknownOptionIsAUsageError) {
    const auto outcome = runPrepare({"prepare", "--fast"}, dir_.path() / "stderr.txt");
    // Usage errors exit with 2, apart from the 1 of a failed download, and print nothing on the
    // stream the application parses.
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_NE(outcome.errors.find("--fast"), std::string::npos);
}

}  // namespace
}  // namespace quarn
