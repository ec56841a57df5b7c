// Setup with the built `quarn` tool against the loopback hub: the models
// arrive, the stages rise, a failed download can be retried, and the shared
// embedder is the transformer one afterwards.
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

TEST_F(RealToolSetupTest, AnInterruptedFileFailsSetupAndARetryFetchesOnlyWhatWasMissing) {
    home.serveEmbedder();
    home.serveCaptioner();
    home.hub().setFault(ModelHome::kCaptionerID, "model.safetensors", test::FakeHub::Fault::Interrupt);
    make();
    EXPECT_EQ(runSetup(), SetupStage(SetupStages::Failed{PrepareRun::kDownloadFailure}));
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
