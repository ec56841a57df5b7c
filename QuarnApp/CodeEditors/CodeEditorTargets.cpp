// The open windows of an editor, read from its state and workspace files.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QUrl>
#include <algorithm>
#include <chrono>

#include "QuarnApp/CodeEditors/CodeEditor.hpp"
#include "QuarnKit/Support/FileReader.hpp"

namespace quarn {

namespace {

constexpr std::size_t kMaxStateBytes = std::size_t{8} << 20;
constexpr std::size_t kMaxWorkspaceBytes = std::size_t{1} << 20;
const QString kFileScheme = QStringLiteral("file://");

// A path that can only be read as a local absolute path (invariant 2).
std::optional<QString> accepted(QString path) {
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) return std::nullopt;
    return path;
}

// The path of a "file://" URI, escapes decoded; none when it does not parse.
std::optional<QString> filePathOf(const QString& uri) {
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url.path(QUrl::FullyDecoded);
}

// `text` as a location: a file URI's path, else the text itself.
std::optional<QString> location(const QString& text) {
    if (!text.startsWith(kFileScheme)) return accepted(text);
    const auto path = filePathOf(text);
    return path ? accepted(*path) : std::nullopt;
}

// The JSON object in the regular file at `path`, at most `limit` bytes long.
std::optional<QJsonObject> jsonObjectAt(const std::filesystem::path& path, std::size_t limit) {
    const auto bytes =
        FileReader::read(path, limit, FileReader::OverLimit::Refuse, FileReader::Links::Follow);
    if (!bytes) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(*bytes), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

// The objects of `value` when it is an array of nothing but objects.
std::optional<std::vector<QJsonObject>> objectsOf(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    std::vector<QJsonObject> objects;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject()) return std::nullopt;
        objects.push_back(element.toObject());
    }
    return objects;
}

std::optional<CodeEditor::Target> targetOf(const QJsonObject& window) {
    const QJsonValue folder = window.value(QStringLiteral("folder"));
    // A folder URI that does not parse leaves the window to its workspace.
    if (folder.isString() && !(folder.toString().startsWith(kFileScheme) && !filePathOf(folder.toString()))) {
        const auto path = location(folder.toString());
        if (!path) return std::nullopt;
        return CodeEditor::Target{CodeEditor::Target::Folder{*path}};
    }
    const QJsonValue workspace = window.value(QStringLiteral("workspaceIdentifier"));
    if (!workspace.isObject()) return std::nullopt;
    const QJsonValue config = workspace.toObject().value(QStringLiteral("configURIPath"));
    if (!config.isString()) return std::nullopt;
    const auto configPath = location(config.toString());
    if (!configPath) return std::nullopt;
    return CodeEditor::Target{CodeEditor::Target::Workspace{*configPath, CodeEditor::workspaceFolders(*configPath)}};
}

std::optional<QString> workspaceFolder(const QJsonObject& entry, const QString& base) {
    const QJsonValue uri = entry.value(QStringLiteral("uri"));
    if (uri.isString()) return location(uri.toString());
    const QJsonValue path = entry.value(QStringLiteral("path"));
    if (!path.isString()) return std::nullopt;
    const QString text = path.toString();
    if (text.startsWith(QLatin1Char('/'))) return accepted(text);
    return accepted(QDir::cleanPath(base + QLatin1Char('/') + text));
}

}  // namespace

namespace {

bool inside(const QString& filePath, const QString& folder) {
    return filePath.startsWith(folder + QLatin1Char('/'));
}

}  // namespace

bool CodeEditor::Target::holds(const QString& filePath) const {
    if (const auto* folder = std::get_if<Folder>(&value)) return inside(filePath, folder->path);
    const QStringList& folders = std::get<Workspace>(value).folders;
    return std::any_of(folders.begin(), folders.end(), [&](const QString& f) { return inside(filePath, f); });
}

int CodeEditor::Target::specificity(const QString& filePath) const {
    // A folder window is measured without asking whether it holds the file:
    // only windows that hold it are compared.
    if (const auto* folder = std::get_if<Folder>(&value)) return static_cast<int>(folder->path.size());
    int longest = 0;
    for (const QString& folder : std::get<Workspace>(value).folders) {
        if (inside(filePath, folder)) longest = std::max(longest, static_cast<int>(folder.size()));
    }
    return longest;
}

QString CodeEditor::Target::argument() const {
    if (const auto* folder = std::get_if<Folder>(&value)) return folder->path;
    return std::get<Workspace>(value).configPath;
}

CodeEditor::TargetCache::TargetCache(Clock clock) : clock_(std::move(clock)) {}

double CodeEditor::TargetCache::monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<CodeEditor::Target> CodeEditor::TargetCache::targets(const CodeEditor& editor) {
    const double now = clock_();
    {
        std::lock_guard lock(mutex_);
        const auto entry = byEditor_.find(editor.id);
        if (entry != byEditor_.end() && now - entry->second.at < kLifetime) return entry->second.targets;
    }
    // Read outside the lock: the files may be slow, and other editors' lookups
    // need not wait for them.
    std::vector<Target> targets = editor.readOpenTargets();
    reads_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    byEditor_.insert_or_assign(editor.id, Entry{targets, now});
    return targets;
}

std::vector<CodeEditor::Target> CodeEditor::readOpenTargets() const {
    const auto state = jsonObjectAt(stateDirectory / "User/globalStorage/storage.json", kMaxStateBytes);
    if (!state) return {};
    const QJsonValue windowsState = state->value(QStringLiteral("windowsState"));
    if (!windowsState.isObject()) return {};
    const auto windows = objectsOf(windowsState.toObject().value(QStringLiteral("openedWindows")));
    if (!windows) return {};
    std::vector<Target> targets;
    for (const QJsonObject& window : *windows) {
        if (auto target = targetOf(window)) targets.push_back(std::move(*target));
    }
    return targets;
}

QStringList CodeEditor::workspaceFolders(const QString& configPath) {
    const auto workspace = jsonObjectAt(configPath.toStdString(), kMaxWorkspaceBytes);
    if (!workspace) return {};
    const auto entries = objectsOf(workspace->value(QStringLiteral("folders")));
    if (!entries) return {};
    const QString base = configPath.left(configPath.lastIndexOf(QLatin1Char('/')));
    QStringList folders;
    for (const QJsonObject& entry : *entries) {
        if (auto folder = workspaceFolder(entry, base)) folders << *folder;
    }
    return folders;
}

}  // namespace quarn
