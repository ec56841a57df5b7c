/*
 * Carries the first-run window from choosing folders to a searchable index. The folder list starts
 * from the user folders and is then matched to the roots read from the index. The access check
 * probes the selected folders, and setup downloads missing models, upgrades the embedder, indexes
 * the folders and counts the result, in that order. Index reads, probes and the upgrade are
 * awaited as coroutines on a QPointer, which is tested after the wait because the model may be
 * gone by then. Views follow the change signals, while the shell hears of setup through the
 * Actions callbacks.
 */
#include "QuarnApp/Onboarding/OnboardingModel.hpp"

#include <QFile>
#include <QFileInfo>
#include <set>

#include "QuarnApp/AppEvents.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/SearchService.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "QuarnApp/Tasks/FutureResult.hpp"
#include "QuarnApp/Tasks/MainTask.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnML/ModelCatalog.hpp"
#include "QuarnML/SharedEmbedder.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// A path with a trailing slash has an empty last element, so the parent is taken first: both
// "/home/ana/Docs" and "/home/ana/Docs/" give "Docs". The root "/" gives an empty name.
QString leafName(const fs::path& folder) {
    const fs::path trimmed = folder.has_filename() ? folder : folder.parent_path();
    return QFile::decodeName(QByteArray::fromStdString(trimmed.filename().native()));
}

// The roots recorded in the index at `database`, those that still exist, in
// the store's order. None when there is no index there or it cannot be read:
// opening a store would create a database where there is none.
std::vector<fs::path> existingRoots(const std::string& database) {
    std::vector<fs::path> roots;
    // With an error code the existence tests do not throw; a path that cannot be examined counts
    // as missing.
    std::error_code error;
    if (!fs::exists(database, error)) return roots;
    try {
        IndexStore store(database);
        for (const IndexStore::RootEntry& root : store.roots())
            if (fs::exists(root.path, error)) roots.emplace_back(root.path);
    } catch (const std::exception&) {
        // A list cut short by an exception would make selectRoots() deselect the folders that were
        // not reached. An empty one leaves the selection alone.
        roots.clear();
    }
    return roots;
}

// The files recorded in the index at `database`; none when there is no index
// there or it cannot be read.
std::optional<std::int64_t> filesIn(const std::string& database) {
    std::error_code error;
    // No value means that there is nothing to count, which finish() and recount() tell apart from
    // an index holding 0 files.
    if (!fs::exists(database, error)) return std::nullopt;
    try {
        IndexStore store(database);
        const std::vector<std::int64_t> rows = store.db().query(
            "SELECT COUNT(*) FROM files", {}, [](const Statement& row) { return row.integer(0); });
        return rows.empty() ? 0 : rows.front();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A relative path would depend on the working directory, so it is refused along with directories
// and files without execute permission.
bool isUsableTool(const fs::path& tool) {
    const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(tool.native())));
    return info.isAbsolute() && info.isFile() && info.isExecutable();
}

}  // namespace

OnboardingModel::OnboardingModel(Actions actions, QObject* parent)
    : OnboardingModel(std::move(actions), Environment(), parent) {}

OnboardingModel::OnboardingModel(Actions actions, Environment environment, QObject* parent)
    : QObject(parent), actions_(std::move(actions)), environment_(std::move(environment)) {
    // Has to come before the default for countFiles below, which copies this path into its
    // closure.
    if (environment_.databasePath.isEmpty()) environment_.databasePath = SearchService::defaultPath();
    if (!environment_.userFolders) environment_.userFolders = [] { return UserFolders::offers(); };
    if (!environment_.probe) environment_.probe = &FolderProbe::canList;
    if (!environment_.locateTool) {
        // Looked up when a download is about to start rather than here, so the answer is the one
        // that holds at that moment.
        environment_.locateTool = []() -> std::optional<fs::path> {
            const std::optional<QString> helper = AppDelegate::helperURL();
            if (!helper) return std::nullopt;
            return fs::path(QFile::encodeName(*helper).toStdString());
        };
    }
    if (!environment_.upgradeEmbedder) environment_.upgradeEmbedder = &SharedEmbedder::upgradeIfPossible;
    if (!environment_.countFiles) {
        // The path is captured by value in its encoded form: the closure runs on a worker and must
        // not reach into the model.
        environment_.countFiles = [database = QFile::encodeName(environment_.databasePath).toStdString()] {
            return filesIn(database);
        };
    }
    // Files can reach the index after the run that setup waited for (the
    // watcher's catch-up, files read by name alone): the ready count follows.
    connect(&AppEvents::shared(), &AppEvents::indexChanged, this, &OnboardingModel::recount);
    describeImages_ = AppSettings::describeImages(settings());
    // These offers go in without the duplicate check of appendCustom(), so userFolders has to give
    // each path once.
    for (const UserFolders::Offer& offer : environment_.userFolders())
        folders_.push_back({offer.path, offer.selectedAtFirst, FolderChoice::Access::unknown, false});
    // The answer arrives later. Until candidatesCompleted() the list holds the user folders
    // without the index's roots.
    readRoots();
}

OnboardingModel::~OnboardingModel() = default;

Defaults& OnboardingModel::settings() const {
    return environment_.settings ? *environment_.settings : AppSettings::defaults();
}

// Reads the roots on a worker and applies them back here. The database path is copied into the
// worker's closure before the wait, so the worker does not depend on the model's lifetime.
void OnboardingModel::readRoots() {
    Tasks::start(this, [](QPointer<OnboardingModel> self) -> QCoro::Task<> {
        auto reading = Tasks::detached(Tasks::Priority::Utility,
                                       [database = QFile::encodeName(self->environment_.databasePath).toStdString()] {
                                           return existingRoots(database);
                                       });
        const std::optional<std::vector<fs::path>> roots = co_await Tasks::resultOf(reading);
        if (!self) co_return;
        // Setup may have started during the read. It works on its own copy of the folders, and
        // changing the selection now would make the list disagree with what is being indexed.
        if (roots && !self->isSettingUp()) self->selectRoots(*roots);
        // The signal is sent once, after the first read, even when that read gave no roots; later
        // reads through refresh() stay silent.
        if (self->candidatesComplete_) co_return;
        self->candidatesComplete_ = true;
        emit self->candidatesCompleted();
    });
}

void OnboardingModel::refresh() {
    if (isSettingUp()) return;
    // The stored setting wins over a switch flipped in the window but not yet stored by
    // startSetup().
    setDescribeImages(AppSettings::describeImages(settings()));
    readRoots();
}

// Makes the selection mirror the index. With Documents selected, Pictures not, and the roots
// Pictures and /srv/notes, Documents is deselected, Pictures is selected and /srv/notes is
// appended as a custom choice.
void OnboardingModel::selectRoots(const std::vector<fs::path>& roots) {
    // Without this return, an index with no roots would deselect the whole list.
    if (roots.empty()) return;
    const std::set<fs::path> recorded(roots.begin(), roots.end());
    bool changed = false;
    for (FolderChoice& choice : folders_) {
        const bool indexed = recorded.count(choice.url) > 0;
        if (choice.isSelected == indexed) continue;
        choice.isSelected = indexed;
        changed = true;
    }
    // appendCustom() stands left of the || so that it runs for each root; the other way round, the
    // first change would short-circuit the remaining appends.
    for (const fs::path& root : roots) changed = appendCustom(root, FolderChoice::Access::unknown) || changed;
    if (changed) emit foldersChanged();
}

// Paths are compared as written, without asking the disk. A listed path keeps its selection and
// access, whatever was passed here.
bool OnboardingModel::appendCustom(const fs::path& path, FolderChoice::Access access) {
    const bool listed =
        std::any_of(folders_.begin(), folders_.end(), [&](const FolderChoice& choice) { return choice.url == path; });
    if (!listed) folders_.push_back({path, true, access, true});
    return !listed;
}

// Changes the value in memory; startSetup() is what writes it to the settings.
void OnboardingModel::setDescribeImages(bool on) {
    if (on == describeImages_) return;
    describeImages_ = on;
    emit describeImagesChanged(on);
}

void OnboardingModel::setStage(SetupStage stage) {
    // No comparison with the old stage here, unlike the other setters: an equal stage must be
    // reported too. The stage is stored before the signal, so a slot reading stage() sees the new
    // one.
    stage_ = std::move(stage);
    emit stageChanged();
    if (actions_.report) actions_.report(stage_);
}

void OnboardingModel::go(Step step) {
    if (step == step_) return;
    step_ = step;
    emit stepChanged(step);
}

// Returns copies, so a caller such as checkAccess() can keep them across a wait while the list
// itself changes.
std::vector<FolderChoice> OnboardingModel::selectedFolders() const {
    std::vector<FolderChoice> selected;
    std::copy_if(folders_.begin(), folders_.end(), std::back_inserter(selected),
                 [](const FolderChoice& choice) { return choice.isSelected; });
    return selected;
}

void OnboardingModel::toggle(const FolderChoice& choice) {
    // Matched by path alone, because the caller's copy may carry an access or selection that is
    // out of date.
    const auto found = std::find_if(folders_.begin(), folders_.end(),
                                    [&](const FolderChoice& listed) { return listed.url == choice.url; });
    if (found == folders_.end()) return;
    found->isSelected = !found->isSelected;
    emit foldersChanged();
    // The problem text names folders blocked under the previous selection.
    setAccessProblem(std::nullopt);
}

void OnboardingModel::addFolder(QWidget* parent) {
    if (!environment_.chooser) {
        ownChooser_ = makeDesktopFolderChooser();
        // The raw pointer is what gets used; ownChooser_ keeps the object alive behind it. A
        // chooser supplied from outside stays borrowed and is not replaced.
        environment_.chooser = ownChooser_.get();
    }
    FolderChooserOptions options;
    options.multiple = true;
    options.acceptLabel = tr("Choose");
    options.message = tr(kChooserMessage);
    const QStringList chosen = environment_.chooser->choose(options, parent);
    if (chosen.isEmpty()) return;
    bool added = false;
    // Again the append stands left of the ||, so that a second new folder is not skipped once the
    // first was added.
    for (const QString& folder : chosen)
        added = appendCustom(QFile::encodeName(folder).toStdString(), FolderChoice::Access::granted) || added;
    if (added) emit foldersChanged();
    setAccessProblem(std::nullopt);
}

void OnboardingModel::remove(const FolderChoice& choice) {
    const auto removed = std::erase_if(folders_, [&](const FolderChoice& listed) { return listed.url == choice.url; });
    if (removed > 0) emit foldersChanged();
}

void OnboardingModel::continueFromFolders() {
    if (selectedFolders().empty() || requestingAccess_) return;
    // Raised before the task starts, so a second press is turned away by the guard above until
    // checkAccess() lowers it.
    setRequestingAccess(true);
    setAccessProblem(std::nullopt);
    Tasks::start(this, [](QPointer<OnboardingModel> self) { return checkAccess(self); });
}

QCoro::Task<> OnboardingModel::checkAccess(QPointer<OnboardingModel> self) {
    // Walks a snapshot: toggle(), addFolder() or remove() may change folders_ during the wait,
    // which would invalidate iterators into it.
    for (const FolderChoice& choice : self->selectedFolders()) {
        self->setAccess(choice.url, FolderChoice::Access::checking);
        // The limit, ten seconds by default, keeps a folder that does not answer from holding up
        // the check for good.
        auto probing = FolderProbe::probe(choice.url, self->environment_.probe, self->environment_.probeLimit);
        const std::optional<bool> readable = co_await Tasks::resultOf(probing);
        if (!self) co_return;
        // A probe that brings no answer counts as denied, the same as a listing that failed.
        self->setAccess(choice.url, readable.value_or(false) ? FolderChoice::Access::granted
                                                             : FolderChoice::Access::denied);
    }
    self->setRequestingAccess(false);
    QStringList blocked;
    // Looks at the list as it is now, not at the snapshot, so a folder deselected or removed
    // during the check no longer blocks the way.
    for (const FolderChoice& choice : self->folders_)
        if (choice.isSelected && choice.access == FolderChoice::Access::denied) blocked << leafName(choice.url);
    if (blocked.isEmpty()) {
        self->go(Step::ready);
        co_return;
    }
    const QString ending = blocked.size() == 1 ? tr("Grant access in the file manager, or continue without it.")
                                               : tr("Grant access in the file manager, or continue without them.");
    // With Documents and Pictures denied, the text begins "The system is blocking Documents,
    // Pictures." and ends with the plural advice.
    self->setAccessProblem(tr("The system is blocking %1. %2").arg(blocked.join(QStringLiteral(", ")), ending));
}

void OnboardingModel::revealBlockedFolders() {
    if (!environment_.workspace) {
        ownWorkspace_ = makeDesktopWorkspace();
        environment_.workspace = ownWorkspace_.get();
    }
    // Goes by access alone, so a denied folder that has since been deselected is shown as well.
    for (const FolderChoice& choice : folders_)
        if (choice.access == FolderChoice::Access::denied)
            environment_.workspace->reveal(choice.url);
}

void OnboardingModel::continueWithoutBlockedFolders() {
    bool changed = false;
    for (FolderChoice& choice : folders_) {
        if (choice.access != FolderChoice::Access::denied || !choice.isSelected) continue;
        choice.isSelected = false;
        changed = true;
    }
    if (changed) emit foldersChanged();
    setAccessProblem(std::nullopt);
    // When the denied folders were the whole selection, the step stays where it is and another
    // folder has to be chosen.
    if (!selectedFolders().empty()) go(Step::ready);
}

std::vector<BundledModel> OnboardingModel::modelsToDownload() const {
    std::vector<BundledModel> models{ModelCatalog::embedder()};
    if (describeImages_) models.push_back(ModelCatalog::captioner());
    // The disk is asked on each call, so the result shrinks as models arrive and is empty once
    // nothing is missing.
    std::erase_if(models, [](const BundledModel& model) { return ModelCatalog::isCached(model.id); });
    return models;
}

std::int64_t OnboardingModel::downloadBytes() const {
    std::int64_t bytes = 0;
    for (const BundledModel& model : modelsToDownload()) bytes += model.approximateBytes;
    return bytes;
}

void OnboardingModel::startSetup() {
    // A finished setup may start again when a model is missing, for example after descriptions
    // were switched on. One that is idle, whether new or failed, passes straight through.
    if (setup_ == Setup::running || (setup_ == Setup::done && modelsToDownload().empty())) return;
    // Stored before the work begins: quitting halfway through setup still leaves onboarding marked
    // as completed.
    settings().set(AppSettings::kOnboardingCompleted, true);
    settings().set(AppSettings::kDescribeImages, describeImages_);
    std::vector<fs::path> folders;
    for (const FolderChoice& choice : selectedFolders()) folders.push_back(choice.url);
    go(Step::learn);
    setup_ = Setup::running;
    // The previous run's problem must not survive into this one, since finish() decides from it
    // whether setup counts as done.
    downloadProblem_.reset();
    Tasks::start(this, [folders = std::move(folders)](QPointer<OnboardingModel> self) {
        return runSetup(self, folders);
    });
}

void OnboardingModel::startSearching() {
    settings().set(AppSettings::kOnboardingCompleted, true);
    if (actions_.close) actions_.close();
    if (actions_.openSearch) actions_.openSearch();
}

// Judges by the stage, which startSetup() does not reset. The stage may therefore still be the
// last run's when a new run has begun, and the test for a running setup covers that.
void OnboardingModel::offerRetryAfterFailure() {
    const bool failed = std::holds_alternative<SetupStages::Failed>(stage_);
    const bool withoutModels = std::holds_alternative<SetupStages::Finished>(stage_) &&
                               (downloadProblem_ || !modelsToDownload().empty());
    if (setup_ == Setup::running || !(failed || withoutModels)) return;
    go(Step::ready);
}

QCoro::Task<> OnboardingModel::runSetup(QPointer<OnboardingModel> self, std::vector<fs::path> folders) {
    // No future means that nothing is missing or that no usable helper exists; setup then goes
    // straight on to the upgrade.
    if (std::optional<QFuture<PrepareRun::Outcome>> download = self->downloadModels()) {
        const std::optional<PrepareRun::Outcome> outcome = co_await Tasks::resultOf(*download);
        if (!self) co_return;
        // Without the models, search still works with the embedder at hand:
        // the folders are indexed all the same (invariant 5).
        if (outcome && *outcome) self->downloadProblem_ = **outcome;
    }
    // Placed after the download, so that new models are on disk, and awaited before indexing, so
    // that the embedder is not exchanged by this step during the run.
    auto upgrading = Tasks::detached(Tasks::Priority::Utility, self->environment_.upgradeEmbedder);
    co_await upgrading;
    if (!self) co_return;
    self->indexChosenFolders(std::move(folders));
}

std::optional<QFuture<PrepareRun::Outcome>> OnboardingModel::downloadModels() {
    std::vector<BundledModel> models = modelsToDownload();
    if (models.empty()) return std::nullopt;
    const std::optional<fs::path> tool = environment_.locateTool();
    // A missing helper is not recorded as a problem, so setup can end as done; startSetup() still
    // allows another run because the models remain missing.
    if (!tool || !isUsableTool(*tool)) return std::nullopt;
    // Summed before the models are moved into the progress object below.
    double total = 0;
    for (const BundledModel& model : models) total += double(model.approximateBytes);
    QStringList arguments{QStringLiteral("prepare"), QStringLiteral("--porcelain")};
    if (!describeImages_) arguments << QStringLiteral("--no-captioner");
    DownloadProgress progress(std::move(models), total);
    // Taken while progress is still whole; the next statement moves it into the run.
    setStage(progress.initialStage());
    // The callback may hold a bare this because the model owns the run and destroys it before its
    // other members. Assigning a new run ends the ownership of the previous one.
    helper_ = std::make_unique<PrepareRun>(*tool, arguments, std::move(progress), environment_.toolLimits,
                                           [this](SetupStage stage) { setStage(std::move(stage)); });
    return helper_->start();
}

void OnboardingModel::indexChosenFolders(std::vector<fs::path> folders) {
    // With no folder chosen there is no indexing run and no captioning, just the count of what the
    // index already holds.
    if (folders.empty()) {
        finish(0, false);
        return;
    }
    // Shown until the first progress arrives. For /home/ana/Docs and /home/ana/Music it reads
    // "Docs", nothing processed, folder 1 of 2. The name is taken here because the list is moved
    // away below.
    setStage(SetupStages::Indexing{leafName(folders.front()), 0, 0, 1, std::int64_t(folders.size())});
    // Shared by the two callbacks: progress writes the latest count, completion reads it. It stays
    // 0 when no progress came.
    auto indexed = std::make_shared<std::int64_t>(0);
    // The shell may keep the callbacks longer than this model lives, so they test a weak pointer
    // instead of holding this.
    QPointer<OnboardingModel> weak(this);
    if (!actions_.index) return;
    actions_.index(
        std::move(folders),
        [weak, indexed](IndexingProgress progress) {
            if (!weak) return;
            *indexed = progress.filesIndexed;
            weak->setStage(SetupStages::Indexing{progress.folder, progress.processed, progress.scanned,
                                                 progress.folderIndex, progress.folderCount});
        },
        [weak, indexed](std::optional<QString> error) {
            if (!weak) return;
            if (error) {
                weak->fail(*error);
                return;
            }
            // The description choice is read at completion, so a switch made while indexing ran
            // still decides about captioning.
            weak->finish(*indexed, weak->describeImages_);
        });
}

void OnboardingModel::finish(std::int64_t indexed, bool thenCaption) {
    Tasks::start(this, [indexed, thenCaption](QPointer<OnboardingModel> self) -> QCoro::Task<> {
        auto counting = Tasks::detached(Tasks::Priority::Utility, self->environment_.countFiles);
        const std::optional<std::optional<std::int64_t>> files = co_await Tasks::resultOf(counting);
        if (!self) co_return;
        // Set before the stage, so listeners find isSettingUp() false. After a failed download it
        // returns to idle, which lets startSetup() run again.
        self->setup_ = self->downloadProblem_ ? Setup::idle : Setup::done;
        // If the run indexed 0 unchanged files and the index holds 1240, the stage says 1240. The
        // run's own count stands in when counting gave nothing or the index could not be read.
        self->setStage(SetupStages::Finished{files.value_or(std::nullopt).value_or(indexed)});
        if (thenCaption && self->actions_.startCaptioning) self->actions_.startCaptioning();
    });
}

void OnboardingModel::recount() {
    // Changes during setup need no count here, since finish() counts at the end.
    if (!std::holds_alternative<SetupStages::Finished>(stage_)) return;
    Tasks::start(this, [](QPointer<OnboardingModel> self) -> QCoro::Task<> {
        auto counting = Tasks::detached(Tasks::Priority::Utility, self->environment_.countFiles);
        const std::optional<std::optional<std::int64_t>> files = co_await Tasks::resultOf(counting);
        // Keeps the number on show when the index cannot be read, rather than replacing it with a
        // guess.
        if (!self || !files || !*files) co_return;
        // The stage is looked at again because a new setup may have moved it on during the count;
        // an equal count is dropped to spare listeners a report.
        const auto* finished = std::get_if<SetupStages::Finished>(&self->stage_);
        if (finished && finished->files != **files) self->setStage(SetupStages::Finished{**files});
    });
}

void OnboardingModel::fail(QString message) {
    // Idle before the stage goes out, so that a listener may offer another run at once. The folder
    // choices are left untouched for it.
    setup_ = Setup::idle;
    setStage(SetupStages::Failed{std::move(message)});
}

void OnboardingModel::setAccess(const fs::path& path, FolderChoice::Access access) {
    const auto found =
        std::find_if(folders_.begin(), folders_.end(), [&](const FolderChoice& choice) { return choice.url == path; });
    // The folder may have been removed while its probe ran; its result is then dropped.
    if (found == folders_.end() || found->access == access) return;
    found->access = access;
    emit foldersChanged();
}

void OnboardingModel::setAccessProblem(std::optional<QString> problem) {
    // Clearing a problem that is not there compares equal, so callers can clear without checking
    // first.
    if (problem == accessProblem_) return;
    accessProblem_ = std::move(problem);
    emit accessProblemChanged();
}

void OnboardingModel::setRequestingAccess(bool requesting) {
    if (requesting == requestingAccess_) return;
    requestingAccess_ = requesting;
    emit requestingAccessChanged(requesting);
}

}  // namespace quarn
