// CodeEditor: the supported code editors that are installed here, the windows
// each has open, and the plan and launch that open a code file in one of them.
//
// The supported editors are one family (VS Code and its relatives): each has
// a command-line launcher, <install folder>/bin/<launcher>, beside its own
// program, and keeps the state of its windows in
// <config home>/<support directory>/User/globalStorage/storage.json.
// Nothing here writes to an editor's files, and a file is only ever an
// argument of an editor's launcher: nothing is run but the launcher.
//
// Invariants:
//   1. installed() is worked out once per process, in known() order, with at
//      most one entry per editor: the first place that holds it wins.
//   2. A folder, a workspace file or a workspace folder read from an editor's
//      files counts only when, decoded, it is a non-empty absolute path
//      without a NUL; so every launcher argument begins with "/" or is
//      "--reuse-window", and none can be read as an option.
//   3. The state file is read through FileReader, at most 8 MiB, and a
//      workspace file at most 1 MiB; a larger or unreadable file, or one that
//      is not strict JSON of valid Unicode, gives no targets (no folders); of
//      repeated members the last counts. Failures are never
//      reported: they give fewer targets.
//   4. An editor's open windows are read at most once per 3 seconds
//      (TargetCache); planning reads no file while the entry is fresh. The
//      application's planning asks whether an editor runs at most once per
//      second per editor (RunningCache).
//
// Thread safety: installed(), cache() and plan() may be called from any
// thread (the cache takes its lock only for lookups and stores, never around
// a read); in practice the search model calls them on the main thread.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quarn {

class CodeEditor {
public:
    // One supported editor (the fixed table, in the order of every editor list
    // and of the automatic choice).
    struct Known {
        const char* id;
        const char* name;
        const char* shortName;
        const char* launcher;
        const char* supportDirectory;  // under the config home
    };

    // One open editor window.
    struct Target {
        struct Folder {
            QString path;
            bool operator==(const Folder&) const = default;
        };
        struct Workspace {
            QString configPath;
            QStringList folders;
            bool operator==(const Workspace&) const = default;
        };
        std::variant<Folder, Workspace> value;

        bool operator==(const Target&) const = default;

        // Whether the window holds the file at `filePath`: the path begins with
        // the folder (a workspace's folder) and "/". The folder itself is not held.
        [[nodiscard]] bool holds(const QString& filePath) const;
        // A folder: its length (whether it holds the file is holds()'s
        // question); a workspace: the length of its longest folder that holds
        // the file, 0 when none does.
        [[nodiscard]] int specificity(const QString& filePath) const;
        // What the launcher is given to reach this window: the folder, or the
        // workspace file.
        [[nodiscard]] QString argument() const;
    };

    // The open windows of each editor, each list at most 3 seconds old.
    class TargetCache {
    public:
        // Seconds on a monotonic clock.
        using Clock = std::function<double()>;
        static constexpr double kLifetime = 3;

        explicit TargetCache(Clock clock = monotonicSeconds);

        // The open windows of `editor`: from memory when read less than
        // kLifetime ago, else read now (outside the lock; two simultaneous
        // misses may both read, and the later store wins).
        [[nodiscard]] std::vector<Target> targets(const CodeEditor& editor);
        // How many times an editor's state was read.
        [[nodiscard]] std::size_t reads() const noexcept { return reads_.load(std::memory_order_relaxed); }

        [[nodiscard]] static double monotonicSeconds();

    private:
        struct Entry {
            std::vector<Target> targets;
            double at = 0;
        };
        const Clock clock_;
        // Only a statistic: no other memory depends on it.
        std::atomic<std::size_t> reads_{0};
        std::mutex mutex_;
        std::unordered_map<QString, Entry> byEditor_;  // guarded by mutex_
    };

    // A decision to open a file (below).
    struct Plan;
    // Whether some process of the user runs a program inside `installFolder`.
    using RunningProbe = std::function<bool(const std::filesystem::path& installFolder)>;
    // Whether each install folder runs a program, each answer at most
    // kLifetime old: the search panel plans on every footer draw, and one
    // probe (a scan of /proc) costs more than the rest of planning.
    class RunningCache {
    public:
        static constexpr double kLifetime = 1;

        explicit RunningCache(RunningProbe probe, TargetCache::Clock clock = TargetCache::monotonicSeconds);

        // The probe's answer for `installFolder`: from memory when asked less
        // than kLifetime ago, else probed now (outside the lock).
        [[nodiscard]] bool isRunning(const std::filesystem::path& installFolder);

    private:
        struct Entry {
            bool running = false;
            double at = 0;
        };
        const RunningProbe probe_;
        const TargetCache::Clock clock_;
        std::mutex mutex_;
        std::unordered_map<std::string, Entry> byFolder_;  // guarded by mutex_
    };
    // What planning depends on (below).
    struct Environment;

    QString id;
    QString name;
    QString shortName;
    // Where the editor's program and launcher live; none for a launcher found
    // on PATH outside such a folder (which then never counts as running).
    std::optional<std::filesystem::path> installFolder;
    std::filesystem::path cliURL;  // the launcher
    std::filesystem::path stateDirectory;

    bool operator==(const CodeEditor&) const = default;

    // The supported editors.
    [[nodiscard]] static const std::vector<Known>& known();

    // The places looked in before PATH, as patterns of the launcher's path in
    // which %1 stands for the launcher's name.
    [[nodiscard]] static const QStringList& linuxPlaces();

    // The supported editors installed under `places` (patterns as in
    // linuxPlaces()) or on `searchPath` (a PATH value), with their state under
    // `configHome`, in known() order.
    [[nodiscard]] static std::vector<CodeEditor> detect(const QStringList& places,
                                                        const std::filesystem::path& configHome,
                                                        const QString& searchPath);

    // detect() of linuxPlaces(), $XDG_CONFIG_HOME (default ~/.config) and
    // $PATH, worked out on first use and kept for the process.
    [[nodiscard]] static const std::vector<CodeEditor>& installed();

    // The process-wide cache of open windows.
    [[nodiscard]] static TargetCache& cache();

    // Whether a process readable under `procRoot` has its executable inside
    // `installFolder` (both paths resolved).
    [[nodiscard]] static bool runsFrom(const std::filesystem::path& installFolder,
                                       const std::filesystem::path& procRoot = "/proc");

    // This editor's open windows, read now (invariants 2 and 3).
    [[nodiscard]] std::vector<Target> readOpenTargets() const;
    // The folders of the workspace file at `configPath` (invariants 2 and 3).
    [[nodiscard]] static QStringList workspaceFolders(const QString& configPath);

    // Where the file at the absolute path `filePath` would open, given its
    // project root; none when no editor applies (none installed, the
    // preference "system", a preferred editor not installed, or a path that is
    // not absolute).
    [[nodiscard]] static std::optional<Plan> plan(const QString& filePath, const std::optional<QString>& projectRoot,
                                                  const Environment& environment);
    [[nodiscard]] static std::optional<Plan> plan(const QString& filePath, const std::optional<QString>& projectRoot);

    // Plans, then starts the launcher with the leading arguments and the file,
    // detached, without a shell, its output discarded; true iff it started.
    // Never waits for it.
    [[nodiscard]] static bool open(const QString& filePath, const std::optional<QString>& projectRoot,
                                   const Environment& environment);
    [[nodiscard]] static bool open(const QString& filePath, const std::optional<QString>& projectRoot);
};

// A decision to open a file: the editor, where the file will appear, and
// the launcher's arguments before the file's path.
struct CodeEditor::Plan {
    enum class Placement { tabInProjectWindow, newProjectWindow, tabInCurrentWindow, newWindow };
    CodeEditor editor;
    Placement placement = Placement::newWindow;
    QStringList leadingArguments;
};

// What planning depends on; application() gives the process's own.
struct CodeEditor::Environment {
    std::vector<CodeEditor> installed;
    // "Editor.code": empty for the automatic choice, "system", or an id.
    std::function<std::string()> preference;
    TargetCache* cache = nullptr;
    RunningProbe isRunning;

    [[nodiscard]] static Environment application();
};

}  // namespace quarn
