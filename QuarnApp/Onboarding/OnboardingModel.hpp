// OnboardingModel: the state of the first-run window. It knows the step
// shown, the folders offered and chosen and whether the system lets this
// account read them, whether image descriptions are wanted, and where setup
// stands. It runs the folder-access check and setup (the model download
// through the setup helper, then the first indexing run), and reports every
// setup stage to the shell. Everything that changes the index or other
// windows goes through Actions, which the shell fills.
//
// Invariants:
//  1. Every assignment to the stage, equal or not, is followed at once by
//     actions.report with it; the initial stage is not reported.
//  2. At most one access check and at most one setup run at a time. A setup
//     that finished with every model it needs is never started again; one
//     that failed, whose download failed, or after which a model it needs is
//     missing, may be, from the Ready step (see offerRetryAfterFailure()).
//  3. The folder list holds each path once.
//  4. When the model goes away, its setup helper is ended (see PrepareRun)
//     and its tasks touch nothing more.
//  5. A failed download does not end setup: the chosen folders are indexed
//     with the embedder at hand, and downloadProblem() says why the models
//     did not come until the next setup run starts.
//  6. While the index records folders, the offered folders are selected iff
//     the index records them: the folder step starts from what is indexed
//     and watched now, at every launch. Without recorded folders, the user
//     folders keep their first selection.
//  7. A finished setup counts the files the index holds when it ends, not
//     the files this run indexed: a run over folders already indexed finds
//     them unchanged and indexes none.
//
// Thread safety: main thread only. The folder probe, the read of the index's
// roots and the embedder upgrade run on other threads and are awaited.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Platform/Defaults/Defaults.hpp"
#include "Platform/FolderChooser/FolderChooser.hpp"
#include "Platform/Workspace/Workspace.hpp"
#include "QuarnApp/Onboarding/Setup/FolderProbe.hpp"
#include "QuarnApp/Onboarding/Setup/PrepareRun.hpp"
#include "QuarnApp/SetupStage.hpp"
#include "QuarnApp/Onboarding/Setup/UserFolders.hpp"
#include "QuarnApp/Shell/IndexingProgress.hpp"
#include "QuarnML/BundledModel.hpp"

namespace quarn {

// One offered folder, identified by its path's bytes.
struct FolderChoice {
    enum class Access {
        unknown,   // not checked yet
        checking,  // the check is running
        granted,   // it could be listed, or the user picked it in the chooser
        denied,    // listing it failed
    };

    std::filesystem::path url;
    bool isSelected = false;
    Access access = Access::unknown;
    bool isCustom = false;  // not one of the user folders: added, or an indexed root
    bool operator==(const FolderChoice&) const = default;
};

class OnboardingModel : public QObject {
    Q_OBJECT
public:
    enum class Step { welcome, folders, ready, learn };
    Q_ENUM(Step)
    static constexpr int kStepCount = 4;

    // What onboarding asks of the shell, in this order.
    struct Actions {
        // Starts one indexing run over the folders, replacing any run; calls
        // the progress callback as it goes and the completion once (nothing
        // on success, else the error's text), both on the main thread.
        std::function<void(std::vector<std::filesystem::path>, std::function<void(IndexingProgress)>,
                           std::function<void(std::optional<QString>)>)>
            index;
        std::function<void()> startCaptioning;
        std::function<void()> openSearch;
        std::function<void()> close;
        std::function<void(SetupStage)> report;  // at every stage assignment
    };

    // What the model reads and runs; each member left empty takes the
    // application's own.
    struct Environment {
        QString databasePath;                                           // Default: SearchService::defaultPath()
        std::function<std::vector<UserFolders::Offer>()> userFolders;   // Default: UserFolders::offers()
        FolderProbe::Probe probe;                                       // Default: FolderProbe::canList
        FolderChooser* chooser = nullptr;  // borrowed. Default: the desktop's, made on first use
        Workspace* workspace = nullptr;    // borrowed. Default: the desktop's, made on first use
        // The setup helper's path, or nothing when there is none.
        // Default: AppDelegate::helperURL().
        std::function<std::optional<std::filesystem::path>()> locateTool;
        Defaults* settings = nullptr;                                   // Default: AppSettings::defaults()
        std::function<void()> upgradeEmbedder;  // on a worker. Default: SharedEmbedder::upgradeIfPossible
        // The files of the index, on a worker; none when it cannot be read.
        // Default: the files recorded in the index at databasePath.
        std::function<std::optional<std::int64_t>()> countFiles;
        // How long a folder listing may take before it counts as denied.
        std::chrono::milliseconds probeLimit = std::chrono::seconds(10);
        PrepareRun::Limits toolLimits;
    };

    static constexpr const char* kChooserMessage = "Pick a folder to search. Files are read, never modified or moved.";

    explicit OnboardingModel(Actions actions, QObject* parent = nullptr);
    OnboardingModel(Actions actions, Environment environment, QObject* parent = nullptr);
    ~OnboardingModel() override;

    [[nodiscard]] const Actions& actions() const { return actions_; }

    // The published state.
    [[nodiscard]] Step step() const { return step_; }
    [[nodiscard]] const std::vector<FolderChoice>& folders() const { return folders_; }
    [[nodiscard]] bool describeImages() const { return describeImages_; }
    [[nodiscard]] const SetupStage& stage() const { return stage_; }
    [[nodiscard]] const std::optional<QString>& accessProblem() const { return accessProblem_; }
    [[nodiscard]] bool isRequestingAccess() const { return requestingAccess_; }
    // Whether the index's roots have been added to the folder list.
    [[nodiscard]] bool candidatesComplete() const { return candidatesComplete_; }

    void setDescribeImages(bool on);
    // Sets the stage and reports it (invariant 1).
    void setStage(SetupStage stage);

    // Emits the change when `step` differs; the frame animates it.
    void go(Step step);
    [[nodiscard]] bool canGoBack() const { return step_ == Step::folders || step_ == Step::ready; }

    [[nodiscard]] std::vector<FolderChoice> selectedFolders() const;
    // Flips the choice with `choice`'s path and clears the access problem;
    // nothing when no choice has that path.
    void toggle(const FolderChoice& choice);
    // Runs the folder chooser over `parent`; appends each chosen folder not
    // yet listed as selected, granted and custom; then clears the access
    // problem. A cancelled chooser changes nothing.
    void addFolder(QWidget* parent = nullptr);
    // Removes every choice with `choice`'s path.
    void remove(const FolderChoice& choice);
    // The access check: probes each selected folder in turn, then goes to the
    // Ready step or names the blocked folders in the access problem. Returns
    // at once; nothing when no folder is selected or a check runs.
    void continueFromFolders();
    // Shows each denied choice selected in the file manager, where its
    // permissions can be changed.
    void revealBlockedFolders();
    // Deselects the denied choices, clears the access problem, and goes to
    // the Ready step when a choice is still selected.
    void continueWithoutBlockedFolders();

    // The embedder, then the captioner while descriptions are on, each only
    // when it is not on disk. Read afresh on every call.
    [[nodiscard]] std::vector<BundledModel> modelsToDownload() const;
    [[nodiscard]] std::int64_t downloadBytes() const;

    // Why the last setup run's download failed ("Could not reach the model
    // hub"); nothing when it did not run, runs, or succeeded. Set before the
    // stage that follows the download.
    [[nodiscard]] const std::optional<QString>& downloadProblem() const { return downloadProblem_; }

    // Stores "Onboarding.completed" and "Setup.describeImages", goes to the
    // learn step and starts the setup task (invariant 2).
    void startSetup();
    // "Start Searching": stores "Onboarding.completed", closes the window and
    // opens the search panel, in that order; setup goes on behind.
    void startSearching();
    // After a setup that failed, whose download failed, or after which a
    // model it needs is still not on disk (image descriptions switched on
    // since, say), and with none running: back to the Ready step with the
    // choices as they were, so that setup can run again.
    void offerRetryAfterFailure();
    [[nodiscard]] bool isSettingUp() const { return setup_ == Setup::running; }
    // Reads the image-description setting and the index's folders again,
    // and selects those (invariant 6); nothing while setup runs.
    void refresh();

    // The last run of the setup helper, kept until the next; null before one.
    [[nodiscard]] const PrepareRun* helperRun() const { return helper_.get(); }

signals:
    void stepChanged(OnboardingModel::Step step);
    void foldersChanged();
    void describeImagesChanged(bool on);
    void stageChanged();
    void accessProblemChanged();
    void requestingAccessChanged(bool requesting);
    void candidatesCompleted();

private:
    enum class Setup { idle, running, done };

    void readRoots();
    static QCoro::Task<> checkAccess(QPointer<OnboardingModel> self);
    static QCoro::Task<> runSetup(QPointer<OnboardingModel> self, std::vector<std::filesystem::path> folders);
    // Launches the helper when models are missing and it exists; else none.
    [[nodiscard]] std::optional<QFuture<PrepareRun::Outcome>> downloadModels();
    void indexChosenFolders(std::vector<std::filesystem::path> folders);
    void fail(QString message);
    // Counts the index's files on a worker, then sets the finished stage
    // (with `indexed`, the run's own count, when the index cannot be read)
    // and, with `thenCaption`, starts the captioning.
    void finish(std::int64_t indexed, bool thenCaption);
    // While the finished stage shows, counts the index's files again on a
    // worker and shows the new count when it differs.
    void recount();
    void selectRoots(const std::vector<std::filesystem::path>& roots);
    // Appends `path` as a selected custom choice unless it is listed; gives
    // whether it did. Emits nothing.
    bool appendCustom(const std::filesystem::path& path, FolderChoice::Access access);

    void setAccess(const std::filesystem::path& path, FolderChoice::Access access);
    void setAccessProblem(std::optional<QString> problem);
    void setRequestingAccess(bool requesting);
    [[nodiscard]] Defaults& settings() const;

    const Actions actions_;
    Environment environment_;

    Step step_ = Step::welcome;
    std::vector<FolderChoice> folders_;
    bool describeImages_ = true;
    SetupStage stage_ = SetupStages::NotStarted{};
    std::optional<QString> accessProblem_;
    bool requestingAccess_ = false;
    bool candidatesComplete_ = false;
    Setup setup_ = Setup::idle;
    std::optional<QString> downloadProblem_;
    std::unique_ptr<FolderChooser> ownChooser_;  // the default chooser
    std::unique_ptr<Workspace> ownWorkspace_;    // the default workspace
    // Last, so that it goes first: the helper ends before the rest goes.
    std::unique_ptr<PrepareRun> helper_;
};

}  // namespace quarn
