/*
 * Finds the supported editors by their launchers on disk and tells whether a program from an
 * install folder is running. detect() goes through the known() table, and detectOne() tries the
 * fixed places for each row before the search path; installed() keeps one such result for the
 * process. runsFrom() scans the process folder, and RunningCache puts a short memory in front of
 * that scan. Environment::application() joins these with the stored preference and the shared
 * window cache into the input of planning.
 */
#include "QuarnApp/CodeEditors/CodeEditor.hpp"

#include <QStandardPaths>
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string_view>

#include "Platform/Linux/BaseDirectories.hpp"
#include "QuarnApp/AppSettings.hpp"

namespace quarn {

namespace {

namespace fs = std::filesystem;

// `path` with every link resolved, or nothing when it does not resolve.
std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code error;
    // canonical() fails for a path that does not exist; the error code turns that into an empty
    // result instead of an exception.
    fs::path target = fs::canonical(path, error);
    if (error) return std::nullopt;
    return target;
}

bool isExecutableFile(const fs::path& path) {
    const auto target = resolved(path);
    std::error_code error;
    // The access check alone would accept a folder, whose execute bit means it may be searched, so
    // the target must be a regular file too.
    return target && fs::is_regular_file(*target, error) && ::access(target->c_str(), X_OK) == 0;
}

// The install folder of `launcher` at `launcherPath` (<folder>/bin/<launcher>),
// when both the launcher and the editor's own program beside bin/ are
// executable files.
std::optional<fs::path> installFolderOf(const fs::path& launcherPath, const fs::path& launcher) {
    // For launcher "code", /usr/share/code/bin/code gives /usr/share/code, provided
    // /usr/share/code/code is executable as well. /usr/bin/code passes this name test, but then
    // /usr/code would have to be an executable file.
    if (launcherPath.filename() != launcher || launcherPath.parent_path().filename() != "bin") return std::nullopt;
    const fs::path folder = launcherPath.parent_path().parent_path();
    if (!isExecutableFile(launcherPath) || !isExecutableFile(folder / launcher)) return std::nullopt;
    return folder;
}

std::optional<CodeEditor> detectOne(const CodeEditor::Known& row, const QStringList& places,
                                    const fs::path& configHome, const QStringList& searchFolders) {
    const QString launcher = QString::fromUtf8(row.launcher);
    CodeEditor editor;
    editor.id = QString::fromUtf8(row.id);
    editor.name = QString::fromUtf8(row.name);
    editor.shortName = QString::fromUtf8(row.shortName);
    editor.stateDirectory = configHome / row.supportDirectory;
    for (const QString& place : places) {
        // arg() replaces each %1 of the pattern, so "/opt/%1/bin/%1" becomes
        // /opt/codium/bin/codium.
        const fs::path launcherPath = place.arg(launcher).toStdString();
        if (const auto folder = installFolderOf(launcherPath, row.launcher)) {
            editor.installFolder = folder;
            editor.cliURL = launcherPath;
            return editor;
        }
    }
    // findExecutable() searches the process's own PATH when its list is empty, so an empty search
    // path has to end here to find nothing.
    if (searchFolders.isEmpty()) return std::nullopt;
    const QString found = QStandardPaths::findExecutable(launcher, searchFolders);
    if (found.isEmpty()) return std::nullopt;
    const fs::path onPath = found.toStdString();
    // A launcher on the search path is often a link into the install folder, so the folder is
    // worked out from the link's target, while cliURL keeps the path as found. When the target has
    // no such folder, the editor is still returned, without an installFolder.
    if (const auto target = resolved(onPath)) editor.installFolder = installFolderOf(*target, row.launcher);
    editor.cliURL = onPath;
    return editor;
}

}  // namespace

const std::vector<CodeEditor::Known>& CodeEditor::known() {
    static const std::vector<Known> rows{
        {"vscode", "Visual Studio Code", "VS Code", "code", "Code"},
        {"vscode-insiders", "VS Code Insiders", "Insiders", "code-insiders", "Code - Insiders"},
        {"cursor", "Cursor", "Cursor", "cursor", "Cursor"},
        {"windsurf", "Windsurf", "Windsurf", "windsurf", "Windsurf"},
        {"vscodium", "VSCodium", "VSCodium", "codium", "VSCodium"},
    };
    return rows;
}

const QStringList& CodeEditor::linuxPlaces() {
    static const QStringList places{
        QStringLiteral("/usr/share/%1/bin/%1"),
        QStringLiteral("/opt/%1/bin/%1"),
        QStringLiteral("/snap/%1/current/usr/share/%1/bin/%1"),
    };
    return places;
}

std::vector<CodeEditor> CodeEditor::detect(const QStringList& places, const fs::path& configHome,
                                           const QString& searchPath) {
    QStringList searchFolders;
    for (const QString& folder : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Only absolute folders: a relative one would search wherever the
        // application happened to start.
        if (folder.startsWith(QLatin1Char('/'))) searchFolders << folder;
    }
    std::vector<CodeEditor> editors;
    for (const Known& row : known()) {
        if (auto editor = detectOne(row, places, configHome, searchFolders)) editors.push_back(std::move(*editor));
    }
    return editors;
}

const std::vector<CodeEditor>& CodeEditor::installed() {
    // PATH and the config home are read at this first use only, so an editor installed later is
    // not seen until the application starts again.
    static const std::vector<CodeEditor> editors =
        detect(linuxPlaces(), BaseDirectories::configHome(), qEnvironmentVariable("PATH"));
    return editors;
}

CodeEditor::TargetCache& CodeEditor::cache() {
    static TargetCache shared;
    return shared;
}

bool CodeEditor::runsFrom(const fs::path& installFolder, const fs::path& procRoot) {
    const auto folder = resolved(installFolder);
    if (!folder) return false;
    // The closing slash keeps /opt/code from matching a program in /opt/code-insiders.
    const std::string inside = folder->string() + "/";
    // One readlinkat per process, relative to the open process folder, and no
    // path objects: planning scans often.
    const std::unique_ptr<DIR, int (*)(DIR*)> processes(::opendir(procRoot.c_str()), ::closedir);
    if (!processes) return false;
    const int root = ::dirfd(processes.get());
    std::string link;
    char executable[PATH_MAX];
    while (const dirent* process = ::readdir(processes.get())) {
        const std::string_view pid = process->d_name;
        // Process folders have purely numeric names; this passes over "self", "sys" and the like.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
        // The kernel names a process's executable by its resolved path; another
        // user's process does not let it be read.
        link.assign(pid).append("/exe");
        // readlinkat() returns -1 on failure and writes no closing NUL, so the text is taken by
        // its length and a failed read is skipped.
        const ssize_t length = ::readlinkat(root, link.c_str(), executable, sizeof executable);
        if (length > 0 && std::string_view(executable, static_cast<std::size_t>(length)).starts_with(inside)) {
            return true;
        }
    }
    return false;
}

CodeEditor::RunningCache::RunningCache(RunningProbe probe, TargetCache::Clock clock)
    : probe_(std::move(probe)), clock_(std::move(clock)) {}

bool CodeEditor::RunningCache::isRunning(const fs::path& installFolder) {
    // The time is taken before the probe, so a slow scan counts towards the entry's age. An entry
    // stamped 10.0 answers at 10.9 and is probed again at 11.0.
    const double now = clock_();
    {
        std::lock_guard lock(mutex_);
        const auto entry = byFolder_.find(installFolder.string());
        if (entry != byFolder_.end() && now - entry->second.at < kLifetime) return entry->second.running;
    }
    // The lock is not held during the probe, so a scan does not block other lookups; two
    // simultaneous misses may both probe, and the later store wins.
    const bool running = probe_(installFolder);
    std::lock_guard lock(mutex_);
    byFolder_.insert_or_assign(installFolder.string(), Entry{running, now});
    return running;
}

CodeEditor::Environment CodeEditor::Environment::application() {
    // Static, so that the answers outlive each Environment and are shared by all that this
    // function makes.
    static RunningCache running([](const fs::path& folder) { return runsFrom(folder); });
    return {.installed = CodeEditor::installed(),
            .preference = [] { return AppSettings::defaults().text(AppSettings::kCodeEditor).value_or(""); },
            .cache = &CodeEditor::cache(),
            .isRunning = [](const fs::path& folder) { return running.isRunning(folder); }};
}

}  // namespace quarn
