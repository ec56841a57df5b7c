// The first-run model: the offered folders, the access check, the list
// edits, the models to download and the start of setup.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <sys/stat.h>

#include "OnboardingFixture.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnML/ModelCatalog.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Access = FolderChoice::Access;
using test::OnboardingFixture;
using test::runUntil;

// gtest makes a new instance for each test, so the folders, index, desk and chooser start out
// empty. Within one test a further make() replaces only the model; the answers, recorded calls and
// files on disk stay as they were.
class OnboardingModelTest : public ::testing::Test, public OnboardingFixture {
protected:
    // Writes through a real IndexStore at the path the model is given. The store is local, so it
    // is closed before make() lets the model read the same file. A root need not exist on disk to
    // be recorded.
    void recordRoots(const std::vector<fs::path>& roots) {
        IndexStore store(environment.databasePath.toStdString());
        for (const fs::path& root : roots) store.addRoot(root.native());
    }
    // Three user folders, all selected, then the check run to its end.
    void offerThree() {
        // Tests rely on this order when they index offers or folders(). The assignment replaces
        // earlier offers, so it can be called once per table row; answers on the desk are kept by
        // path and survive it.
        offers = {{folder("Desktop"), true}, {folder("Documents"), true}, {folder("Work"), true}};
    }
    // Call it after continueFromFolders(): with no check running the condition holds at once and
    // the result says nothing.
    bool checkEnded() {
        return runUntil([&] { return !model->isRequestingAccess(); });
    }
};

// Documents is both offered and recorded but is listed once, in its offered place. "gone" was
// never created and drops out. Projects comes last, selected and with the final flag set, which
// marks a folder that was not among the offers.
TEST_F(OnboardingModelTest, OffersTheUserFoldersThenTheIndexedRootsNotYetListed) {
    const fs::path documents = folder("Documents");
    const fs::path pictures = folder("Pictures");
    const fs::path custom = folder("Projects");
    offers = {{documents, true}, {pictures, false}};
    recordRoots({documents, dir.path() / "gone", custom});
    make();
    EXPECT_EQ(model->folders(), (std::vector<FolderChoice>{{documents, true, Access::unknown, false},
                                                           {pictures, false, Access::unknown, false},
                                                           {custom, true, Access::unknown, true}}));
}

// After a restart, the folder step showed Pictures unticked although the
// index recorded and watched it.
TEST_F(OnboardingModelTest, TheIndexedFoldersAreTheSelectedOnes) {
    const fs::path desktop = folder("Desktop");
    const fs::path pictures = folder("Pictures");
    const fs::path custom = folder("Projects");
    // Without an index the offers' own selection counts. As soon as roots are recorded they decide
    // alone: with only Pictures recorded, Desktop loses its tick although it was offered as
    // selected.
    struct Row {
        const char* name;
        std::vector<fs::path> roots;
        std::vector<bool> selected;  // Desktop, Pictures, then any root not offered
    };
    const Row rows[] = {
        {"no index", {}, {true, false}},
        {"Pictures indexed", {pictures}, {false, true}},
        {"Desktop and a folder of the user's", {desktop, custom}, {true, false, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the previous row's database. The "no index" row then skips recordRoots(), which
        // would create one.
        fs::remove_all(dir.path() / "index");
        offers = {{desktop, true}, {pictures, false}};
        if (!row.roots.empty()) recordRoots(row.roots);
        make();
        std::vector<bool> selected;
        for (const FolderChoice& choice : model->folders()) selected.push_back(choice.isSelected);
        EXPECT_EQ(selected, row.selected);
    }
}

TEST_F(OnboardingModelTest, ARefreshSelectsWhatTheIndexRecordsNowAndReadsTheImageSetting) {
    const fs::path desktop = folder("Desktop");
    const fs::path pictures = folder("Pictures");
    offers = {{desktop, true}, {pictures, false}};
    make();
    // Recorded after make(), so the model starts from the offers, with Desktop ticked, and only
    // the refresh can turn the selection round.
    recordRoots({pictures});
    settings.set(AppSettings::kDescribeImages, false);
    model->refresh();
    // Waits for the tick, since the roots need not have been read when refresh() returns.
    ASSERT_TRUE(runUntil([&] { return model->folders()[1].isSelected; }));
    EXPECT_FALSE(model->folders()[0].isSelected);
    EXPECT_FALSE(model->describeImages());
}

TEST_F(OnboardingModelTest, ListsTheUserFoldersAtOnceAndSignalsWhenTheRootsAreIn) {
    offers = {{folder("Desktop"), true}};
    recordRoots({folder("Projects")});
    // Built by hand because make() would wait for the complete list. No event is processed before
    // the two checks below, so they see the state straight after construction, and the spy is
    // connected before the signal can be delivered.
    model = std::make_unique<OnboardingModel>(actions(), environment);
    QSignalSpy completed(model.get(), &OnboardingModel::candidatesCompleted);
    EXPECT_EQ(model->folders().size(), 1u);
    EXPECT_FALSE(model->candidatesComplete());
    ASSERT_TRUE(runUntil([&] { return model->candidatesComplete(); }));
    // Desktop from the offers plus Projects from the index.
    EXPECT_EQ(model->folders().size(), 2u);
    EXPECT_EQ(completed.count(), 1);
}

TEST_F(OnboardingModelTest, AnIndexThatCannotBeReadOrIsMissingGivesNoRoots) {
    offers = {{folder("Desktop"), true}};
    struct Row {
        const char* name;
        std::function<void()> prepare;
    };
    const Row rows[] = {
        {"missing", [] {}},
        {"a folder in the database's place", [&] { fs::create_directories(environment.databasePath.toStdString()); }},
        {"garbage", [&] { dir.write("index/m0.sqlite", "this is not a database at all, not even close"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears whatever the previous row put there, be it a directory or a file.
        fs::remove_all(dir.path() / "index");
        row.prepare();
        // Taken before the model runs: false for "missing", true for the other two. The same value
        // afterwards shows that the read neither created nor removed anything.
        const bool existed = fs::exists(environment.databasePath.toStdString());
        make();
        EXPECT_EQ(model->folders().size(), 1u);
        // Reading the roots never makes an index where there was none.
        EXPECT_EQ(fs::exists(environment.databasePath.toStdString()), existed);
    }
}

TEST_F(OnboardingModelTest, RootNamesThatAreNotUtf8AreKeptAsBytes) {
    // The byte E9 on its own is not valid UTF-8. A round trip through QString would replace it and
    // yield a path that does not exist, so the comparisons below use native paths.
    const fs::path odd = folder(std::string("caf\xe9"));
    recordRoots({odd});
    make();
    ASSERT_EQ(model->folders().size(), 1u);
    EXPECT_EQ(model->folders().front().url.native(), odd.native());
    model->continueFromFolders();
    ASSERT_TRUE(checkEnded());
    // The probe must receive the same bytes. Nothing is offered here, so the recorded root is the
    // only folder asked about.
    EXPECT_EQ(desk->asked, std::vector<fs::path>{odd});
    EXPECT_EQ(model->step(), OnboardingModel::Step::ready);
}

TEST_F(OnboardingModelTest, TheCheckProbesEachSelectedFolderInTurn) {
    offerThree();
    desk->answers[offers[1].path] = false;
    make();
    std::vector<std::vector<Access>> seen;
    // Takes a snapshot of all access values at each signal. It is connected after make(), so
    // changes from building the list are not recorded. Each folder gives two snapshots, one as its
    // probe starts and one with the answer: 3 × 2 = 6 rows.
    QObject::connect(model.get(), &OnboardingModel::foldersChanged, model.get(), [&] {
        std::vector<Access> row;
        for (const FolderChoice& choice : model->folders()) row.push_back(choice.access);
        seen.push_back(row);
    });
    model->continueFromFolders();
    // The answers come back through the event loop, so the check is still running when the call
    // returns.
    EXPECT_TRUE(model->isRequestingAccess());
    ASSERT_TRUE(checkEnded());
    using A = Access;
    EXPECT_EQ(seen, (std::vector<std::vector<A>>{{A::checking, A::unknown, A::unknown},
                                                 {A::granted, A::unknown, A::unknown},
                                                 {A::granted, A::checking, A::unknown},
                                                 {A::granted, A::denied, A::unknown},
                                                 {A::granted, A::denied, A::checking},
                                                 {A::granted, A::denied, A::granted}}));
    // One denied folder is enough to hold the step where it was; this test never left welcome.
    EXPECT_EQ(model->step(), OnboardingModel::Step::welcome);
    EXPECT_EQ(model->accessProblem(),
              "The system is blocking Documents. Grant access in the file manager, or continue without it.");
}

TEST_F(OnboardingModelTest, TwoBlockedFoldersAreNamedTogether) {
    offerThree();
    desk->answers[offers[0].path] = false;
    desk->answers[offers[2].path] = false;
    make();
    model->continueFromFolders();
    ASSERT_TRUE(checkEnded());
    // Blocked names are joined in list order, the granted Documents is left out, and the ending
    // turns from "it" to "them".
    EXPECT_EQ(model->accessProblem(),
              "The system is blocking Desktop, Work. Grant access in the file manager, or continue without them.");
}

TEST_F(OnboardingModelTest, AllGrantedGoesToReady) {
    offerThree();
    // The desk has no answers set, and a path without one counts as granted.
    make();
    model->go(OnboardingModel::Step::folders);
    model->continueFromFolders();
    ASSERT_TRUE(checkEnded());
    EXPECT_EQ(model->step(), OnboardingModel::Step::ready);
    EXPECT_FALSE(model->accessProblem());
}

TEST_F(OnboardingModelTest, AChoiceRemovedDuringItsProbeIsSkippedAndASecondContinueIsIgnored) {
    offerThree();
    // An unselected folder is never probed, so the check asks for Documents, Work and then Added.
    offers[0].selectedAtFirst = false;
    const fs::path custom = folder("Added");
    chooser.chosen = {QString::fromStdString(custom.native())};
    make();
    model->addFolder();
    // Held before the check starts; otherwise the probe could answer before the removal below.
    desk->hold(custom);
    model->continueFromFolders();
    // Three paths asked means that the first two are answered and the third probe is now waiting
    // in its thread.
    ASSERT_TRUE(runUntil([&] { return desk->askedCount() == 3; }));
    model->continueFromFolders();  // ignored: the check runs
    model->remove(model->folders().back());
    desk->release(custom);
    ASSERT_TRUE(checkEnded());
    // Still three entries, so the second continue started no check of its own. The late answer for
    // the removed folder finds no row, and the two remaining selected folders are granted, which
    // leads to ready.
    EXPECT_EQ(desk->asked, (std::vector<fs::path>{offers[1].path, offers[2].path, custom}));
    EXPECT_EQ(model->folders().size(), 3u);
    EXPECT_EQ(model->step(), OnboardingModel::Step::ready);
}

TEST_F(OnboardingModelTest, AProbeThatDoesNotAnswerInTimeCountsAsDenied) {
    offers = {{folder("Network"), true}};
    // Set before make(), which hands the environment to the model. The held path gives no answer,
    // so only this limit can end the check.
    environment.probeLimit = std::chrono::milliseconds(50);
    desk->hold(offers[0].path);
    make();
    model->continueFromFolders();
    ASSERT_TRUE(checkEnded());
    EXPECT_EQ(model->folders().front().access, Access::denied);
    EXPECT_TRUE(model->accessProblem());
    desk->release(offers[0].path);  // its thread ends on its own
}

TEST_F(OnboardingModelTest, TheRealProbeDeniesWhatCannotBeListed) {
    const fs::path open = folder("Open");
    const fs::path vanished = folder("Vanished");
    const fs::path file = dir.write("NotAFolder", "x");
    // Mode 0 denies listing to an ordinary account, even the owner. The second chmod gives the
    // access back once the check is over.
    const fs::path locked = folder("Locked");
    ::chmod(locked.c_str(), 0);
    offers = {{open, true}, {vanished, true}, {file, true}};
    std::vector<Access> expected{Access::granted, Access::denied, Access::denied};
    // An account that may read every folder (root) lists it all the same.
    if (!FolderProbe::canList(locked)) {
        // Offers and expected values have to grow together, since the results are compared by
        // position.
        offers.push_back({locked, true});
        expected.push_back(Access::denied);
    }
    // Puts the real directory check in place of the desk's answers.
    environment.probe = &FolderProbe::canList;
    make();
    // Removed only after make(), so the folder is in the list but gone by the time it is probed.
    fs::remove(vanished);
    model->continueFromFolders();
    ASSERT_TRUE(checkEnded());
    ::chmod(locked.c_str(), 0700);
    std::vector<Access> access;
    for (const FolderChoice& choice : model->folders()) access.push_back(choice.access);
    EXPECT_EQ(access, expected);
}

TEST_F(OnboardingModelTest, ContinuingWithoutBlockedFolders) {
    struct Row {
        const char* name;
        std::vector<bool> answers;
        OnboardingModel::Step step;
    };
    const Row rows[] = {{"all blocked", {false, false, false}, OnboardingModel::Step::folders},
                        {"some blocked", {true, false, true}, OnboardingModel::Step::ready}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        offerThree();
        // Every folder gets an answer in each row, so nothing is left over from the row before.
        for (std::size_t i = 0; i < offers.size(); ++i) desk->answers[offers[i].path] = row.answers[i];
        make();
        // Moves off welcome first, so that staying on the folder step can be told from never
        // having reached it.
        model->go(OnboardingModel::Step::folders);
        model->continueFromFolders();
        ASSERT_TRUE(checkEnded());
        // Unticks the denied folders and clears the problem. With {true, false, true} two folders
        // remain and the step becomes ready; with none left it stays on folders.
        model->continueWithoutBlockedFolders();
        EXPECT_FALSE(model->accessProblem());
        EXPECT_EQ(model->step(), row.step);
        for (std::size_t i = 0; i < offers.size(); ++i) EXPECT_EQ(model->folders()[i].isSelected, row.answers[i]);
    }
}

TEST_F(OnboardingModelTest, ListEdits) {
    offerThree();
    desk->answers[offers[0].path] = false;
    make();
    model->continueFromFolders();
    ASSERT_TRUE(checkEnded());
    ASSERT_TRUE(model->accessProblem());

    // A path not in the list changes nothing, the problem included.
    model->toggle({folder("Elsewhere"), true});
    EXPECT_TRUE(model->accessProblem());
    EXPECT_EQ(model->selectedFolders().size(), 3u);

    // A chosen folder that is listed stays as it is; a new one is appended.
    model->toggle(model->folders()[2]);
    // Unlike the unknown path above, an edit that hits a listed folder clears the problem, as the
    // old check no longer fits the list.
    EXPECT_FALSE(model->accessProblem());
    const fs::path added = folder("Added");
    // Work is listed and was just unticked; Added is new. The list therefore grows from three to
    // four, and choosing Work again does not tick it.
    chooser.chosen = {QString::fromStdString(offers[2].path.native()), QString::fromStdString(added.native())};
    model->addFolder();
    ASSERT_EQ(model->folders().size(), 4u);
    EXPECT_FALSE(model->folders()[2].isSelected);
    // A folder from the chooser starts as granted without a probe, though a later check still asks
    // about it.
    EXPECT_EQ(model->folders()[3], (FolderChoice{added, true, Access::granted, true}));
    ASSERT_EQ(chooser.shown.size(), 1);
    EXPECT_TRUE(chooser.shown[0].multiple);
    EXPECT_EQ(chooser.shown[0].acceptLabel, "Choose");
    EXPECT_EQ(chooser.shown[0].message, OnboardingModel::kChooserMessage);

    // A cancelled chooser changes nothing.
    const auto before = model->folders();
    // An empty answer stands for a cancelled dialog.
    chooser.chosen.clear();
    model->addFolder();
    EXPECT_EQ(model->folders(), before);
}

TEST_F(OnboardingModelTest, ModelsToDownloadFollowTheCacheAndTheSwitch) {
    struct Row {
        const char* name;
        bool embedderCached;
        bool captionerCached;
        bool describe;
        std::vector<std::string> ids;
    };
    const std::string embedder = ModelCatalog::embedder().id;
    const std::string captioner = ModelCatalog::captioner().id;
    const Row rows[] = {
        {"nothing cached", false, false, true, {embedder, captioner}},
        {"nothing cached, descriptions off", false, false, false, {embedder}},
        {"embedder cached", true, false, true, {captioner}},
        {"embedder cached, descriptions off", true, false, false, {}},
        {"both cached", true, true, true, {}},
    };
    // One model serves all rows: the list of downloads follows the cache folder as it is at each
    // call, so the rows can change it on disk afterwards.
    make();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir.path() / "hub");
        if (row.embedderCached) cache(ModelCatalog::embedder());
        if (row.captionerCached) cache(ModelCatalog::captioner());
        model->setDescribeImages(row.describe);
        std::vector<std::string> ids;
        // Summed over the returned list, so downloadBytes() must cover the same models and be 0
        // when nothing is missing.
        std::int64_t bytes = 0;
        for (const BundledModel& bundled : model->modelsToDownload()) {
            ids.push_back(bundled.id);
            bytes += bundled.approximateBytes;
        }
        EXPECT_EQ(ids, row.ids);
        EXPECT_EQ(model->downloadBytes(), bytes);
    }
}

TEST_F(OnboardingModelTest, StartingSetupTwiceWritesTheKeysOnceAndRunsOneTask) {
    offerThree();
    // With both models cached there is nothing to download, and setup can go on to indexing.
    cache(ModelCatalog::embedder());
    cache(ModelCatalog::captioner());
    make();
    model->setDescribeImages(false);
    model->startSetup();
    model->startSetup();
    EXPECT_EQ(model->step(), OnboardingModel::Step::learn);
    // One write for each of the two keys read below. Neither setDescribeImages() nor the second
    // startSetup() adds another.
    EXPECT_EQ(settings.writes(), 2);
    EXPECT_EQ(settings.boolean(AppSettings::kOnboardingCompleted), true);
    EXPECT_EQ(settings.boolean(AppSettings::kDescribeImages), false);
    ASSERT_TRUE(runUntil([&] { return !indexCalls.empty(); }));
    // A second task would need the event loop to reach the index action. These rounds give it the
    // chance, so that a count of one means something.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(indexCalls.size(), 1u);
    EXPECT_EQ(indexCalls[0].folders, paths(model->folders()));
}

TEST_F(OnboardingModelTest, TheFirstIndexingEndsAndStartsCaptioningOnlyWithDescriptionsOn) {
    struct Row {
        const char* name;
        bool describe;
        std::optional<QString> error;
        SetupStage end;
        int captioning;
    };
    const Row rows[] = {
        {"descriptions on", true, std::nullopt, SetupStages::Finished{7}, 1},
        {"descriptions off", false, std::nullopt, SetupStages::Finished{7}, 0},
        {"a failing run", true, QString("It broke."), SetupStages::Failed{"It broke."}, 0},
    };
    cache(ModelCatalog::embedder());
    cache(ModelCatalog::captioner());
    offerThree();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The recorded calls belong to the fixture and outlive each model, so they are reset by
        // hand.
        indexCalls.clear();
        captioningStarts = 0;
        make();
        model->setDescribeImages(row.describe);
        model->startSetup();
        ASSERT_TRUE(runUntil([&] { return !indexCalls.empty(); }));
        // The action only stores the callbacks, so the test plays the indexer. The stage takes the
        // two number pairs in the other order, 9, 9 and then 3, 3; the last value, 7, is not in it
        // but returns as Finished{7} when the run ends.
        indexCalls[0].progress({"Work", 3, 3, 9, 9, 7});
        EXPECT_EQ(model->stage(), SetupStage(SetupStages::Indexing{"Work", 9, 9, 3, 3}));
        // An error ends in Failed with its text and starts no captioning, even with descriptions
        // on.
        indexCalls[0].completion(row.error);
        ASSERT_TRUE(runUntil([&] { return !model->isSettingUp(); }));
        EXPECT_EQ(model->stage(), row.end);
        EXPECT_EQ(captioningStarts, row.captioning);
    }
}

TEST_F(OnboardingModelTest, NoChosenFolderFinishesWithNoFilesWithoutTheShell) {
    // The embedder is enough here, because descriptions are switched off before setup starts.
    cache(ModelCatalog::embedder());
    make();
    model->setDescribeImages(false);
    model->startSetup();
    ASSERT_TRUE(runUntil([&] { return !model->isSettingUp(); }));
    EXPECT_EQ(model->stage(), SetupStage(SetupStages::Finished{0}));
    // With no folder selected, setup ends by itself and the index action is never called.
    EXPECT_TRUE(indexCalls.empty());
}

TEST_F(OnboardingModelTest, EveryStageAssignmentIsReportedEvenWhenEqual) {
    make();
    model->setStage(SetupStages::Finished{3});
    model->setStage(SetupStages::Finished{3});
    // Exactly two reports: equal stages are not merged, and making the model reports none.
    EXPECT_EQ(reports, (std::vector<SetupStage>{SetupStages::Finished{3}, SetupStages::Finished{3}}));
}

TEST_F(OnboardingModelTest, GoingToTheSameStepChangesNothing) {
    make();
    QSignalSpy changes(model.get(), &OnboardingModel::stepChanged);
    // A new model is already at welcome, so this go() must not emit the signal.
    model->go(OnboardingModel::Step::welcome);
    EXPECT_EQ(changes.count(), 0);
    model->go(OnboardingModel::Step::folders);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(model->canGoBack());
}

}  // namespace
}  // namespace quarn
