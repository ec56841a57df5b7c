// The first indexing run through the shell's own actions over small folders:
// its stages, its failure, a newer run that carries its folders, and a stop.
#include <gtest/gtest.h>

#include <fstream>

#include "OnboardingFixture.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/ErrorTexts.hpp"
#include "QuarnApp/SearchService.hpp"
#include "QuarnApp/Shell/ShellFixture.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnML/ModelCatalog.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::runUntil;

void writeNotes(const fs::path& folder, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i)
        std::ofstream(folder / ("note" + std::to_string(i) + ".txt")) << "Note number " << i << " about walnuts.\n";
}

std::int64_t indexedFiles() { return IndexStore(SearchService::defaultPath().toStdString()).stats().files; }

class FirstIndexingTest : public ::testing::Test, public test::OnboardingFixture {
protected:
    FirstIndexingTest() {
        shell.settings.set(AppSettings::kOnboardingCompleted, true);
        // Nothing to download: setup goes straight to indexing.
        cache(ModelCatalog::embedder());
        cache(ModelCatalog::captioner());
        environment.databasePath = SearchService::defaultPath();
    }
    // The model over the launched shell's actions, reports recorded.
    OnboardingModel& makeOverShell() {
        shell.launch();
        OnboardingModel::Actions bundle = shell.delegate->onboardingActions();
        auto report = bundle.report;
        bundle.report = [this, report](SetupStage stage) {
            reports.push_back(stage);
            report(std::move(stage));
        };
        model = std::make_unique<OnboardingModel>(std::move(bundle), environment);
        EXPECT_TRUE(runUntil([&] { return model->candidatesComplete(); }));
        return *model;
    }
    bool settled() const { return !model->isSettingUp(); }
    template <class Stage>
    std::size_t count() const {
        return std::size_t(std::count_if(reports.begin(), reports.end(),
                                         [](const SetupStage& stage) { return std::holds_alternative<Stage>(stage); }));
    }

    test::TempDir tree;
    test::ShellFixture shell;
};

TEST_F(FirstIndexingTest, IndexesTheChosenFoldersThenFinishesWithTheirFiles) {
    writeNotes(tree.path() / "Notes", 3);
    writeNotes(tree.path() / "Letters", 2);
    offers = {{tree.path() / "Notes", true}, {tree.path() / "Letters", true}};
    makeOverShell().startSetup();
    ASSERT_TRUE(runUntil([&] { return settled(); }));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), SetupStage(SetupStages::Indexing{"Notes", 0, 0, 1, 2}));
    EXPECT_EQ(reports.back(), SetupStage(SetupStages::Finished{5}));
    EXPECT_EQ(indexedFiles(), 5);
    // The search panel heard of the run and holds nothing once it is over.
    EXPECT_FALSE(shell.delegate->model()->preparation());
}

// Setup run again over folders already indexed ended "Ready — 0 files
// searchable" while the index held them all.
TEST_F(FirstIndexingTest, TheReadyCountIsWhatTheIndexHoldsWhenSetupEnds) {
    writeNotes(tree.path() / "Notes", 3);
    writeNotes(tree.path() / "Letters", 2);
    offers = {{tree.path() / "Notes", true}};
    OnboardingModel& onboarding = makeOverShell();
    shell.delegate->indexRoots({tree.path() / "Notes", tree.path() / "Letters"});
    ASSERT_TRUE(runUntil([&] { return !shell.notifications->posted.isEmpty(); }));
    onboarding.startSetup();
    ASSERT_TRUE(runUntil([&] { return settled(); }));
    EXPECT_EQ(onboarding.stage(), SetupStage(SetupStages::Finished{5}));
    // The same count as the tray's summary.
    EXPECT_TRUE(shell.delegate->model()->indexSummary().startsWith("5 files ")) << shell.delegate->model()->indexSummary().toStdString();
}

// "Ready — 257 files searchable" was counted when the run ended and stayed
// short while the files that reached the index later (the watcher's) made
// the tray say 260.
TEST_F(FirstIndexingTest, TheReadyCountFollowsFilesTheWatcherIndexesAfterTheRun) {
    shell.engine.quietPeriod = 0.05;
    shell.engine.streamLatency = 0.01;
    writeNotes(tree.path() / "Notes", 3);
    offers = {{tree.path() / "Notes", true}};
    OnboardingModel& onboarding = makeOverShell();
    onboarding.startSetup();
    ASSERT_TRUE(runUntil([&] { return settled(); }));
    ASSERT_EQ(onboarding.stage(), SetupStage(SetupStages::Finished{3}));
    ASSERT_TRUE(runUntil([&] { return test::streamCount(*shell.events) > 0 && !shell.delegate->watcherStarting(); }));

    std::ofstream(tree.path() / "Notes" / "late.txt") << "A late note about walnuts.\n";
    test::emitOnNewestStream(*shell.events, {(tree.path() / "Notes" / "late.txt").string()});
    EXPECT_TRUE(runUntil([&] { return onboarding.stage() == SetupStage(SetupStages::Finished{4}); }));
    EXPECT_EQ(indexedFiles(), 4);
}

TEST_F(FirstIndexingTest, AFailingRunEndsFailedWithItsText) {
    writeNotes(tree.path() / "Notes", 1);
    offers = {{tree.path() / "Notes", true}};
    shell.engine.makeIndexing = [](const std::string&) -> std::unique_ptr<FolderIndexing> {
        throw std::runtime_error("the disk is full");
    };
    makeOverShell().startSetup();
    ASSERT_TRUE(runUntil([&] { return settled(); }));
    // In a person's words; the exception's own text went to standard error.
    EXPECT_EQ(model->stage(), SetupStage(SetupStages::Failed{ErrorTexts::forPerson(ErrorTexts::Problem::other)}));
}

TEST_F(FirstIndexingTest, ANewerRunCarriesTheFirstOnesFoldersAndItCompletesOnce) {
    writeNotes(tree.path() / "Large", 1500);
    writeNotes(tree.path() / "Small", 2);
    offers = {{tree.path() / "Large", true}};
    makeOverShell().startSetup();
    ASSERT_TRUE(runUntil([&] { return count<SetupStages::Indexing>() >= 2; }));
    // "Add Folder…" in the settings while the first indexing runs; the
    // 1,502 files take minutes on a loaded machine.
    shell.delegate->settingsActions().index({tree.path() / "Small"});
    ASSERT_TRUE(runUntil([&] { return settled(); }, std::chrono::minutes(8)));
    for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(count<SetupStages::Finished>(), 1u);
    EXPECT_TRUE(std::holds_alternative<SetupStages::Finished>(model->stage()));
    EXPECT_EQ(indexedFiles(), 1502);
    std::vector<std::string> roots;
    for (const auto& root : IndexStore(SearchService::defaultPath().toStdString()).roots()) roots.push_back(root.path);
    EXPECT_EQ(roots, (std::vector<std::string>{(tree.path() / "Large").native(), (tree.path() / "Small").native()}));
}

TEST_F(FirstIndexingTest, StopIndexingTellsSetupItWasStopped) {
    writeNotes(tree.path() / "Large", 2500);
    offers = {{tree.path() / "Large", true}};
    makeOverShell().startSetup();
    ASSERT_TRUE(runUntil([&] { return count<SetupStages::Indexing>() >= 2; }));
    shell.delegate->stopIndexing();
    ASSERT_TRUE(runUntil([&] { return settled(); }));
    EXPECT_EQ(model->stage(), SetupStage(SetupStages::Failed{AppDelegate::kStoppedText}));
}

}  // namespace
}  // namespace quarn
