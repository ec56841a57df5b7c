// SettingsModel: everything the settings window shows and edits, over the
// shell's actions: the selected tab, the indexed folders and the index
// figures, the image-description and folder-watching switches, the code
// editor and the launch-at-login state.
//
// The simple settings it writes itself ("Setup.describeImages",
// "Editor.code"); everything that changes the index or the background work it
// hands to the shell through Actions.
//
// Construction gives every property its first value (no observer runs), then
// refreshes, then follows AppEvents::indexChanged() with the model as the
// connection's context, so the connection ends with the model.
//
// Refreshing. The launch-at-login state is read at once, on the main thread
// (it tests a file). The index is read on a worker, by a short-lived store of
// its own: opened (a failure: no folders, all four figures 0, and stop),
// roots (a failure: no folders), the files and chunks totals (a failure of
// either keeps both as they were), the caption counts (a failure keeps both
// as they were), released. What it read is applied on the main thread in one
// step, and then refreshed() is emitted. A newer refresh supersedes an older
// one: the older one's late result is dropped.
//
// Folder names are kept as the bytes the index stores (std::filesystem::path),
// so that a name that is not valid UTF-8 is handed back to removeRoot
// unchanged; only the view decodes it for display.
//
// Thread safety: main thread only. The store reads run on a worker with
// copies of their inputs.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"

namespace quarn {

class Defaults;
class FolderChooser;
class LoginItem;
class ReduceMotion;
class Workspace;

class SettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(quarn::SettingsModel::Tab tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(std::vector<std::filesystem::path> roots READ roots NOTIFY rootsChanged)
    Q_PROPERTY(qint64 files READ files NOTIFY filesChanged)
    Q_PROPERTY(qint64 chunks READ chunks NOTIFY chunksChanged)
    Q_PROPERTY(qint64 images READ images NOTIFY imagesChanged)
    Q_PROPERTY(qint64 captioned READ captioned NOTIFY captionedChanged)
    Q_PROPERTY(bool describeImages READ describeImages WRITE setDescribeImages NOTIFY describeImagesChanged)
    Q_PROPERTY(bool watchFiles READ watchFiles WRITE setWatchFiles NOTIFY watchFilesChanged)
    Q_PROPERTY(QString codeEditor READ codeEditor WRITE setCodeEditor NOTIFY codeEditorChanged)
    Q_PROPERTY(bool openAtLogin READ openAtLogin NOTIFY openAtLoginChanged)
    Q_PROPERTY(std::optional<QString> loginItemError READ loginItemError NOTIFY loginItemErrorChanged)

public:
    // The window's four tabs, in the order of the sidebar.
    enum class Tab { general, folders, images, privacy };
    Q_ENUM(Tab)

    // Every tab, in order.
    [[nodiscard]] static const std::vector<Tab>& allTabs();
    [[nodiscard]] static QString rawValue(Tab tab);
    // The tab of `raw`; none for any other text.
    [[nodiscard]] static std::optional<Tab> tabFromRawValue(const QString& raw);
    // The sidebar label and the detail title.
    [[nodiscard]] static QString caption(Tab tab);
    // The name of the sidebar picture in the symbol table.
    [[nodiscard]] static const char* symbol(Tab tab);

    // What the window asks of the shell, in this order. Each returns at once.
    struct Actions {
        std::function<void(std::vector<std::filesystem::path>)> index;  // add folders
        std::function<void(std::filesystem::path)> removeRoot;          // remove a folder
        std::function<void()> runSetupAssistant;
        std::function<void(bool)> describeImagesChanged;
        std::function<void(bool)> watchingChanged;
        std::function<void()> rescan;  // check the folders for changes
    };

    // An entry of the editor picker: the id stored under "Editor.code" and
    // the name shown.
    struct Editor {
        QString id;
        QString name;
        bool operator==(const Editor&) const = default;
    };

    // The files and chunks totals of the index.
    struct Totals {
        std::int64_t files = 0;
        std::int64_t chunks = 0;
        bool operator==(const Totals&) const = default;
    };

    // The reads of one refresh, each on the refresh's own store; a seam for
    // tests. Each throws on a failed query. They run on a worker.
    struct StoreReads {
        std::function<std::vector<std::string>(IndexStore&)> roots = defaultRoots;
        std::function<Totals(IndexStore&)> totals = defaultTotals;
        std::function<IndexStore::CaptionCounts(IndexStore&)> captionCounts = defaultCaptionCounts;

        static std::vector<std::string> defaultRoots(IndexStore& store);
        // Two counts through the store's connection: rows of files and chunks.
        static Totals defaultTotals(IndexStore& store);
        static IndexStore::CaptionCounts defaultCaptionCounts(IndexStore& store);
    };

    // The services the model and its window speak to. Pointers are not
    // owned and must outlive the model; a null one is replaced by the
    // desktop's own (made by the model) or, for reduceMotion, by none.
    struct Services {
        QString databasePath;             // SearchService::defaultPath() when empty
        Defaults* settings = nullptr;     // AppSettings::defaults() when null
        LoginItem* loginItem = nullptr;   // the autostart entry when null
        FolderChooser* folderChooser = nullptr;
        Workspace* workspace = nullptr;   // "Show in File Manager"
        const ReduceMotion* reduceMotion = nullptr;
        std::function<void()> openPrivacySettings;  // "Open File Manager"
        std::optional<std::vector<Editor>> editors;  // CodeEditor::installed() when none
        StoreReads reads;
    };

    // Without services: the desktop's own, over SearchService::defaultPath().
    explicit SettingsModel(Actions actions);
    SettingsModel(Actions actions, Services services, QObject* parent = nullptr);
    ~SettingsModel() override;

    [[nodiscard]] const Actions& actions() const { return actions_; }
    [[nodiscard]] const QString& databasePath() const { return databasePath_; }
    [[nodiscard]] Workspace& workspace();
    [[nodiscard]] const ReduceMotion* reduceMotion() const { return services_.reduceMotion; }
    [[nodiscard]] const std::vector<Editor>& editors() const { return editors_; }
    // Asks the shell to open the folder access the system gives.
    void openPrivacySettings() const;

    [[nodiscard]] Tab tab() const { return tab_; }
    void setTab(Tab tab);
    [[nodiscard]] const std::vector<std::filesystem::path>& roots() const { return roots_; }
    // The roots whose indexing waits for room on the index's full disk, as
    // the shell tells them; roots() lists them too, after the index's own. A
    // change emits rootsChanged.
    [[nodiscard]] bool waitsForRoom(const std::filesystem::path& root) const;
    void setWaitingRoots(std::vector<std::filesystem::path> roots);
    // The folders of roots that the shell's watcher finds missing (deleted,
    // moved away, unmounted); the shell sets them as they change.
    [[nodiscard]] const std::vector<std::filesystem::path>& missingRoots() const { return missingRoots_; }
    void setMissingRoots(std::vector<std::filesystem::path> missing);
    [[nodiscard]] std::int64_t files() const { return files_; }
    [[nodiscard]] std::int64_t chunks() const { return chunks_; }
    [[nodiscard]] std::int64_t images() const { return images_; }
    [[nodiscard]] std::int64_t captioned() const { return captioned_; }
    [[nodiscard]] bool describeImages() const { return describeImages_; }
    // A change stores "Setup.describeImages", then calls
    // actions.describeImagesChanged.
    void setDescribeImages(bool on);
    [[nodiscard]] bool watchFiles() const { return watchFiles_; }
    // A change calls actions.watchingChanged; the shell stores the key.
    void setWatchFiles(bool on);
    [[nodiscard]] const QString& codeEditor() const { return codeEditor_; }
    // A change stores "Editor.code" (an empty text too).
    void setCodeEditor(const QString& id);
    [[nodiscard]] bool openAtLogin() const { return openAtLogin_; }
    [[nodiscard]] const std::optional<QString>& loginItemError() const { return loginItemError_; }

    // Reads the launch-at-login state at once and the index on a worker (see
    // above). Never fails.
    void refresh();

    // Enables or disables the autostart entry, records the failure text (none
    // on success), and in every case reads openAtLogin back from the entry.
    void setOpenAtLogin(bool on);

    // Runs the folder chooser (folders only, several, accept label "Index");
    // when it gives folders, calls actions.index once with all of them, in
    // the chooser's order, then refreshes.
    void addFolder();

    // Calls actions.removeRoot with `folder`, drops it from roots at once and
    // refreshes.
    void removeRoot(const std::filesystem::path& folder);

signals:
    void tabChanged(quarn::SettingsModel::Tab tab);
    void rootsChanged();
    void missingRootsChanged();
    void filesChanged(qint64 files);
    void chunksChanged(qint64 chunks);
    void imagesChanged(qint64 images);
    void captionedChanged(qint64 captioned);
    void describeImagesChanged(bool on);
    void watchFilesChanged(bool on);
    void codeEditorChanged(const QString& id);
    void openAtLoginChanged(bool on);
    void loginItemErrorChanged();
    // A refresh's reading has been applied.
    void refreshed();

private:
    // Sets roots_ to storedRoots_, then the waiting roots not among them;
    // whether that changed it.
    bool showRoots();
    struct Reading;

    [[nodiscard]] static Reading read(const std::string& path, const StoreReads& reads);
    void apply(const Reading& reading);
    void setRoots(std::vector<std::filesystem::path> roots);
    void setCount(std::int64_t& field, std::int64_t value, void (SettingsModel::*changed)(qint64));
    void setOpenAtLoginValue(bool on);
    [[nodiscard]] Defaults& settings() const;
    [[nodiscard]] LoginItem& loginItem();

    const Actions actions_;
    std::vector<std::filesystem::path> storedRoots_;  // as the last reading found them
    std::vector<std::filesystem::path> waitingRoots_;
    Services services_;
    const QString databasePath_;
    std::vector<Editor> editors_;
    std::unique_ptr<LoginItem> ownLoginItem_;
    std::unique_ptr<FolderChooser> ownFolderChooser_;
    std::unique_ptr<Workspace> ownWorkspace_;
    std::uint64_t generation_ = 0;  // of the newest refresh

    Tab tab_ = Tab::general;
    std::vector<std::filesystem::path> roots_;
    std::vector<std::filesystem::path> missingRoots_;
    std::int64_t files_ = 0;
    std::int64_t chunks_ = 0;
    std::int64_t images_ = 0;
    std::int64_t captioned_ = 0;
    bool describeImages_;
    bool watchFiles_;
    QString codeEditor_;
    bool openAtLogin_ = false;
    std::optional<QString> loginItemError_;
};

}  // namespace quarn
