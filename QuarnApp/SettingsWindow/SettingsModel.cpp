/*
 * Holds the state behind the settings tabs and keeps it in step with the stored settings, the
 * login item and the index database. The simple setters ignore an equal value, so a view that
 * writes back what it was just told causes no loop. refresh() reads the database on a worker, and
 * apply() takes over the newest reading on the main thread. The folder list on show is merged from
 * the stored roots and those waiting for room. Services passed in by the caller take the place of
 * the desktop's own, which are made on first need.
 */
#include "QuarnApp/SettingsWindow/SettingsModel.hpp"

#include <QFile>
#include <QFutureWatcher>
#include <algorithm>
#include <array>

#include "Platform/Defaults/Defaults.hpp"
#include "Platform/FolderChooser/FolderChooser.hpp"
#include "Platform/LoginItem/LoginItem.hpp"
#include "Platform/Workspace/Workspace.hpp"
#include "QuarnApp/AppEvents.hpp"
#include "QuarnApp/CodeEditors/CodeEditor.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/SearchService.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"

namespace quarn {

namespace {

// `raw` is the fixed name that rawValue() and tabFromRawValue() convert to and from; `caption` is
// the untranslated source text.
struct TabRow {
    SettingsModel::Tab tab;
    const char* raw;
    const char* caption;
    const char* symbol;
};

constexpr std::array kTabs{
    TabRow{SettingsModel::Tab::general, "general", "General", "gearshape"},
    TabRow{SettingsModel::Tab::folders, "folders", "Folders", "folder"},
    TabRow{SettingsModel::Tab::images, "images", "Images", "photo"},
    TabRow{SettingsModel::Tab::privacy, "privacy", "Privacy", "lock.shield"},
};

// The search result is used without a test for "not found", so kTabs must hold a row for every Tab
// value. A new tab goes there and into allTabs().
const TabRow& rowOf(SettingsModel::Tab tab) {
    return *std::find_if(kTabs.begin(), kTabs.end(), [tab](const TabRow& row) { return row.tab == tab; });
}

// The picker's entries for the code editors found installed here.
std::vector<SettingsModel::Editor> installedEditors() {
    std::vector<SettingsModel::Editor> editors;
    for (const CodeEditor& editor : CodeEditor::installed()) editors.push_back({editor.id, editor.name});
    return editors;
}

// The statement must return an integer in its first column. An exception passes through to read(),
// which then leaves the totals absent.
std::int64_t count(IndexStore& store, const char* sql) {
    const std::vector<std::int64_t> rows = store.db().query(sql, {}, [](const Statement& row) { return row.integer(0); });
    return rows.empty() ? 0 : rows.front();
}

}  // namespace

// ---- Tabs -------------------------------------------------------------------

const std::vector<SettingsModel::Tab>& SettingsModel::allTabs() {
    static const std::vector<Tab> tabs{Tab::general, Tab::folders, Tab::images, Tab::privacy};
    return tabs;
}

QString SettingsModel::rawValue(Tab tab) { return QString::fromLatin1(rowOf(tab).raw); }

// The match is exact and case-sensitive: "images" gives Tab::images, while "Images" gives nothing.
std::optional<SettingsModel::Tab> SettingsModel::tabFromRawValue(const QString& raw) {
    for (const TabRow& row : kTabs) {
        if (raw == QLatin1String(row.raw)) return row.tab;
    }
    return std::nullopt;
}

// Translated at each call, which lets the table stay constexpr.
QString SettingsModel::caption(Tab tab) { return tr(rowOf(tab).caption); }

const char* SettingsModel::symbol(Tab tab) { return rowOf(tab).symbol; }

// ---- Store reads ------------------------------------------------------------

std::vector<std::string> SettingsModel::StoreReads::defaultRoots(IndexStore& store) {
    std::vector<std::string> paths;
    for (IndexStore::RootEntry& root : store.roots()) paths.push_back(std::move(root.path));
    return paths;
}

SettingsModel::Totals SettingsModel::StoreReads::defaultTotals(IndexStore& store) {
    return {count(store, "SELECT COUNT(*) FROM files"), count(store, "SELECT COUNT(*) FROM chunks")};
}

IndexStore::CaptionCounts SettingsModel::StoreReads::defaultCaptionCounts(IndexStore& store) {
    return store.captionCounts();
}

// What one refresh read; absent parts failed and keep what the model holds.
struct SettingsModel::Reading {
    // Separates a database that could not be opened, which apply() shows as zeros, from one where
    // a single part failed.
    bool opened = false;
    std::vector<std::filesystem::path> roots;
    std::optional<Totals> totals;
    std::optional<IndexStore::CaptionCounts> captions;
};

// Runs on a worker with its own connection and touches no model state. Each part has its own try
// block, so a failure in the caption counts does not lose the totals read before.
SettingsModel::Reading SettingsModel::read(const std::string& path, const StoreReads& reads) {
    Reading reading;
    std::optional<IndexStore> store;
    try {
        store.emplace(path);
    } catch (const std::exception&) {
        return reading;
    }
    reading.opened = true;
    try {
        for (std::string& root : reads.roots(*store)) reading.roots.emplace_back(std::move(root));
    } catch (const std::exception&) {
        // Drops whatever was converted before the exception, so a partial list is not taken for
        // the whole.
        reading.roots.clear();
    }
    try {
        reading.totals = reads.totals(*store);
    } catch (const std::exception&) {
    }
    try {
        reading.captions = reads.captionCounts(*store);
    } catch (const std::exception&) {
    }
    return reading;
}

// ---- The model ----------------------------------------------------------------

SettingsModel::SettingsModel(Actions actions) : SettingsModel(std::move(actions), Services{}) {}

// The later initialisers read services_, partly through settings(), so services_ must stay
// declared ahead of those members. The reading started here is delivered through the event loop,
// so a view connected straight after construction still hears of its result.
SettingsModel::SettingsModel(Actions actions, Services services, QObject* parent)
    : QObject(parent),
      actions_(std::move(actions)),
      services_(std::move(services)),
      databasePath_(services_.databasePath.isEmpty() ? SearchService::defaultPath() : services_.databasePath),
      editors_(services_.editors ? *services_.editors : installedEditors()),
      describeImages_(AppSettings::describeImages(settings())),
      watchFiles_(AppSettings::watchFiles(settings())),
      codeEditor_(QString::fromStdString(settings().text(AppSettings::kCodeEditor).value_or(std::string()))) {
    refresh();
    connect(&AppEvents::shared(), &AppEvents::indexChanged, this, &SettingsModel::refresh);
}

SettingsModel::~SettingsModel() = default;

Defaults& SettingsModel::settings() const {
    return services_.settings ? *services_.settings : AppSettings::defaults();
}

// The caller's item wins; otherwise one is made at the first call and kept. workspace() and the
// chooser in addFolder() follow the same pattern.
LoginItem& SettingsModel::loginItem() {
    if (services_.loginItem) return *services_.loginItem;
    if (!ownLoginItem_) ownLoginItem_ = makeAutostartLoginItem();
    return *ownLoginItem_;
}

Workspace& SettingsModel::workspace() {
    if (services_.workspace) return *services_.workspace;
    if (!ownWorkspace_) ownWorkspace_ = makeDesktopWorkspace();
    return *ownWorkspace_;
}

void SettingsModel::openPrivacySettings() const {
    if (services_.openPrivacySettings) services_.openPrivacySettings();
}

void SettingsModel::setTab(Tab tab) {
    if (tab == tab_) return;
    tab_ = tab;
    emit tabChanged(tab);
}

// Field and stored setting are both up to date before the action and the signal go out, so whoever
// reacts reads the new value from either.
void SettingsModel::setDescribeImages(bool on) {
    if (on == describeImages_) return;
    describeImages_ = on;
    settings().set(AppSettings::kDescribeImages, on);
    if (actions_.describeImagesChanged) actions_.describeImagesChanged(on);
    emit describeImagesChanged(on);
}

void SettingsModel::setWatchFiles(bool on) {
    if (on == watchFiles_) return;
    watchFiles_ = on;
    if (actions_.watchingChanged) actions_.watchingChanged(on);
    emit watchFilesChanged(on);
}

void SettingsModel::setCodeEditor(const QString& id) {
    if (id == codeEditor_) return;
    codeEditor_ = id;
    settings().set(AppSettings::kCodeEditor, id.toStdString());
    emit codeEditorChanged(id);
}

void SettingsModel::refresh() {
    // Asked anew at each refresh, since the login item can be changed outside the application.
    setOpenAtLoginValue(loginItem().isEnabled());
    // Numbers the readings so that only the latest counts. If refreshes 4 and 5 overlap and 4
    // finishes last, generation_ is already 5 and the result of 4 is dropped.
    const std::uint64_t generation = ++generation_;
    const std::string path = QFile::encodeName(databasePath_).toStdString();
    // The watcher is the model's child: the reading is dropped when the model
    // goes away first.
    auto* watcher = new QFutureWatcher<Reading>(this);
    // The watcher is still emitting its signal at this point, hence deleteLater() and not a direct
    // delete.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation == generation_) apply(watcher->result());
    });
    // Set after connecting, so that a future which finishes at once is not missed. The task holds
    // copies of the path and the read functions, not `this`, so it may outlast the model.
    watcher->setFuture(
        Tasks::detached(Tasks::Priority::Utility, [path, reads = services_.reads] { return read(path, reads); }));
}

// A database that cannot be opened counts as an empty index. If it opened but a count is absent,
// the old number stays. refreshed() comes last on both paths, when all the fields are settled.
void SettingsModel::apply(const Reading& reading) {
    if (!reading.opened) {
        setRoots({});
        setCount(files_, 0, &SettingsModel::filesChanged);
        setCount(chunks_, 0, &SettingsModel::chunksChanged);
        setCount(images_, 0, &SettingsModel::imagesChanged);
        setCount(captioned_, 0, &SettingsModel::captionedChanged);
        emit refreshed();
        return;
    }
    setRoots(reading.roots);
    if (reading.totals) {
        setCount(files_, reading.totals->files, &SettingsModel::filesChanged);
        setCount(chunks_, reading.totals->chunks, &SettingsModel::chunksChanged);
    }
    if (reading.captions) {
        setCount(images_, reading.captions->images, &SettingsModel::imagesChanged);
        setCount(captioned_, reading.captions->captioned, &SettingsModel::captionedChanged);
    }
    emit refreshed();
}

void SettingsModel::setMissingRoots(std::vector<std::filesystem::path> missing) {
    if (missing == missingRoots_) return;
    missingRoots_ = std::move(missing);
    emit missingRootsChanged();
}

// Keeps the stored list apart from the merged one, and signals only if what is shown has changed.
void SettingsModel::setRoots(std::vector<std::filesystem::path> roots) {
    storedRoots_ = std::move(roots);
    if (showRoots()) emit rootsChanged();
}

bool SettingsModel::showRoots() {
    // A folder whose first run met the full disk may not have been recorded.
    std::vector<std::filesystem::path> shown = storedRoots_;
    // Waiting folders follow the stored ones, without duplicates: stored {A, B} and waiting {B, C}
    // show as {A, B, C}. No signal is sent here; the return value tells the caller whether the
    // list changed.
    for (const std::filesystem::path& root : waitingRoots_) {
        if (std::find(shown.begin(), shown.end(), root) == shown.end()) shown.push_back(root);
    }
    if (shown == roots_) return false;
    roots_ = std::move(shown);
    return true;
}

// Compares whole paths, so "/a" and "/a/" count as different folders.
bool SettingsModel::waitsForRoom(const std::filesystem::path& root) const {
    return std::find(waitingRoots_.begin(), waitingRoots_.end(), root) != waitingRoots_.end();
}

void SettingsModel::setWaitingRoots(std::vector<std::filesystem::path> roots) {
    if (roots == waitingRoots_) return;
    waitingRoots_ = std::move(roots);
    showRoots();
    emit rootsChanged();  // which rows wait changed, even where the list did not
}

// Takes the member to change together with its signal, so the four counts share one rule: store
// first, then emit, and stay silent if the number is the same.
void SettingsModel::setCount(std::int64_t& field, std::int64_t value, void (SettingsModel::*changed)(qint64)) {
    if (field == value) return;
    field = value;
    emit(this->*changed)(value);
}

// Changes only the value on show, not the login item, so refresh() can use it as well.
void SettingsModel::setOpenAtLoginValue(bool on) {
    if (on == openAtLogin_) return;
    openAtLogin_ = on;
    emit openAtLoginChanged(on);
}

// Ends by asking the item for its real state instead of trusting the request. If enabling fails
// from the off state, the error is kept and openAtLogin_ stays false. A later success returns no
// failure and so clears the error.
void SettingsModel::setOpenAtLogin(bool on) {
    const std::optional<QString> failure = on ? loginItem().enable() : loginItem().disable();
    if (failure != loginItemError_) {
        loginItemError_ = failure;
        emit loginItemErrorChanged();
    }
    setOpenAtLoginValue(loginItem().isEnabled());
}

void SettingsModel::addFolder() {
    FolderChooser* chooser = services_.folderChooser;
    if (!chooser) {
        if (!ownFolderChooser_) ownFolderChooser_ = makeDesktopFolderChooser();
        chooser = ownFolderChooser_.get();
    }
    FolderChooserOptions options;
    options.multiple = true;
    options.acceptLabel = tr("Index");
    options.message = tr("Choose a folder to search. Files are read, never modified or moved.");
    const QStringList chosen = chooser->choose(options);
    // An empty choice ends here, with neither the action nor a refresh.
    if (chosen.isEmpty()) return;
    std::vector<std::filesystem::path> folders;
    for (const QString& folder : chosen) folders.emplace_back(QFile::encodeName(folder).toStdString());
    if (actions_.index) actions_.index(std::move(folders));
    // Folders recorded after this reading still appear, since indexChanged triggers another
    // refresh.
    refresh();
}

void SettingsModel::removeRoot(const std::filesystem::path& folder) {
    if (actions_.removeRoot) actions_.removeRoot(folder);
    // Starts from the stored list, not the merged roots_, so waiting folders do not become stored
    // ones. The row can go at once, and the refresh then brings the list back in line with the
    // database.
    std::vector<std::filesystem::path> remaining = storedRoots_;
    std::erase(remaining, folder);
    setRoots(std::move(remaining));
    refresh();
}

}  // namespace quarn
