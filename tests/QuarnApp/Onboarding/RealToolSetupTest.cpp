// Setup with the built `quarn` tool against the loopback hub: the models
// arrive, the stages rise, a failed download still indexes the chosen folders
// and can be retried, and the shared embedder is the transformer one
// afterwards.
#include <gtest/gtest.h>

#include "OnboardingFixture.hpp"
#include "QuarnML/ModelCatalog.hpp"
#include "QuarnML/SharedEmbedder.hpp"
#include "support/ModelHome.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Downloading = SetupStages::Downloading;
using test::ModelHome;
using test::runUntil;

class RealToolSetupTest : public ::testing::Test, public test::OnboardingFixture {
protected:
    RealToolSetupTest() {
        environment.locateTool = [] { return std::optional<fs::path>(fs::path(QUARN_BINARY_DIR) / "bin" / "quarn"); };
        environment.upgradeEmbedder = &SharedEmbedder::upgradeIfPossible;
        SharedEmbedder::resetForTesting();
    }
    ~RealToolSetupTest() override { SharedEmbedder::resetForTesting(); }

    SetupStage runSetup() {
        model->startSetup();
        EXPECT_TRUE(runUntil([&] { return !model->isSettingUp(); }));
        return model->stage();
    }
    std::vector<Downloading> downloads() const {
        std::vector<Downloading> result;
        for (const SetupStage& stage : reports)
            if (const auto* downloading = std::get_if<Downloading>(&stage)) result.push_back(*downloading);
        return result;
    }

    // Complete blobs in a repository folder.
    static std::size_t blobs(const fs::path& folder) {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder / "blobs", error))
            count += entry.path().string().ends_with(".incomplete") ? 0 : 1;
        return count;
    }

    ModelHome home;  // after the fixture: its environment counts
};

TEST_F(RealToolSetupTest, BothModelsDownloadAndTheStagesRiseToOne) {
    home.serveEmbedder();
    home.serveCaptioner();
    make();
    EXPECT_EQ(runSetup(), SetupStage(SetupStages::Finished{0}));
    const std::vector<Downloading> stages = downloads();
    ASSERT_GE(stages.size(), 3u);
    for (std::size_t i = 1; i < stages.size(); ++i) EXPECT_GE(stages[i].fraction, stages[i - 1].fraction);
    EXPECT_EQ(stages.front().model, "Language understanding");
    EXPECT_EQ(stages.back().model, "Image understanding");
    EXPECT_DOUBLE_EQ(stages.back().fraction, 1.0);
    EXPECT_TRUE(ModelCatalog::isCached(ModelHome::kEmbedderID));
    EXPECT_TRUE(ModelCatalog::isCached(ModelHome::kCaptionerID));
    EXPECT_TRUE(SharedEmbedder::isReady());
}

TEST_F(RealToolSetupTest, WithTheEmbedderOnDiskOnlyTheCaptionerIsReported) {
    home.installEmbedder();
    home.serveCaptioner();
    make();
    EXPECT_EQ(runSetup(), SetupStage(SetupStages::Finished{0}));
    const std::vector<Downloading> stages = downloads();
    ASSERT_FALSE(stages.empty());
    for (const Downloading& stage : stages) {
        EXPECT_EQ(stage.model, "Image understanding");
        EXPECT_LE(stage.fraction, 1.0);
    }
    EXPECT_DOUBLE_EQ(stages.back().fraction, 1.0);
}

// "No network, no index": with the hub out of reach, setup used to end at the
// download and never index the folders, though it said search still worked.
TEST_F(RealToolSetupTest, WithTheHubDownTheChosenFoldersAreIndexedAnywayAndARetryFetchesTheModels) {
    home.serveEmbedder();
    home.serveCaptioner();
    home.environment().set("HF_ENDPOINT", "http://127.0.0.1:1");
    offers = {{folder("Documents"), true}};
    make();
    model->startSetup();
    ASSERT_TRUE(runUntil([&] { return !indexCalls.empty(); }));
    EXPECT_EQ(indexCalls.front().folders, std::vector<fs::path>{dir.path() / "Documents"});
    EXPECT_EQ(model->downloadProblem(), QString("Could not reach the model hub"));
    EXPECT_EQ(model->stage(), SetupStage(SetupStages::Indexing{"Documents", 0, 0, 1, 1}));
    EXPECT_FALSE(SharedEmbedder::isReady());
    indexCalls.front().progress({"Documents", 1, 1, 7, 2, 7});
    indexCalls.front().completion(std::nullopt);
    ASSERT_TRUE(runUntil([&] { return !model->isSettingUp(); }));
    EXPECT_EQ(model->stage(), SetupStage(SetupStages::Finished{7}));
    EXPECT_FALSE(model->isSettingUp());

    // Setup Assistant… offers the Ready step again; with the hub back, the
    // models come and the search model takes over.
    home.environment().set("HF_ENDPOINT", home.hub().endpoint());
    model->offerRetryAfterFailure();
    ASSERT_EQ(model->step(), OnboardingModel::Step::ready);
    model->startSetup();
    EXPECT_FALSE(model->downloadProblem());
    ASSERT_TRUE(runUntil([&] { return indexCalls.size() == 2; }));
    indexCalls.back().completion(std::nullopt);
    ASSERT_TRUE(runUntil([&] { return !model->isSettingUp(); }));
    EXPECT_EQ(model->stage(), SetupStage(SetupStages::Finished{0}));
    EXPECT_FALSE(model->downloadProblem());
    EXPECT_TRUE(ModelCatalog::isCached(ModelHome::kEmbedderID));
    EXPECT_TRUE(SharedEmbedder::isReady());
    model->offerRetryAfterFailure();
    EXPECT_EQ(model->step(), OnboardingModel::Step::learn) << "a complete setup is not offered again";
}

TEST_F(RealToolSetupTest, AnInterruptedFileIsReportedAndARetryFetchesOnlyWhatWasMissing) {
    home.serveEmbedder();
    home.serveCaptioner();
    home.hub().setFault(ModelHome::kCaptionerID, "model.safetensors", test::FakeHub::Fault::Interrupt);
    make();
    EXPECT_EQ(runSetup(), SetupStage(SetupStages::Finished{0}));
    EXPECT_EQ(model->downloadProblem(), QString("Could not reach the model hub"));
    // The embedder that did arrive serves the search already.
    EXPECT_TRUE(SharedEmbedder::isReady());
    EXPECT_TRUE(ModelCatalog::isCached(ModelHome::kEmbedderID));
    EXPECT_FALSE(ModelCatalog::isCached(ModelHome::kCaptionerID));
    EXPECT_EQ(model->downloadBytes(), ModelCatalog::captioner().approximateBytes);

    // What the cut-short run kept waits beside the cache.
    const fs::path staged = home.hubCache() / ".downloading.models--HuggingFaceTB--SmolVLM2-500M-Video-Instruct-mlx";
    const std::size_t kept = blobs(staged);
    home.hub().setFault(ModelHome::kCaptionerID, "model.safetensors", test::FakeHub::Fault::None);
    const int files = home.hub().fileRequests();
    model->offerRetryAfterFailure();
    EXPECT_EQ(model->step(), OnboardingModel::Step::ready);
    EXPECT_EQ(runSetup(), SetupStage(SetupStages::Finished{0}));
    EXPECT_TRUE(ModelCatalog::isCached(ModelHome::kCaptionerID));
    // Only the files it did not keep came again.
    const std::size_t all = blobs(home.hubCache() / "models--HuggingFaceTB--SmolVLM2-500M-Video-Instruct-mlx");
    EXPECT_EQ(std::size_t(home.hub().fileRequests() - files), all - kept);
    EXPECT_LT(kept, all);
}

}  // namespace
}  // namespace quarn
