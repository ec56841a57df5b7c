// The open windows of an editor, read from its state and workspace files.
#include <QDir>
#include <QJsonDocument>
#include <QUrl>
#include <algorithm>
#include <chrono>

#include "Platform/Json/JsonDocument.hpp"
#include "QuarnApp/CodeEditors/CodeEditor.hpp"
#include "Platform/Files/FileReader.hpp"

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

using Element = JsonDocument::Element;

// `text` parsed, or none when it is not JSON. simdjson reads the common case
// several times faster than Qt's reader; texts it refuses but Qt's reader
// takes (a byte-order mark, integers beyond 64 bits) are parsed again in the
// compact form Qt's reader writes. A lone surrogate escape, which is not
// Unicode, is refused either way.
std::optional<JsonDocument> parsed(std::string_view text) {
    try {
        return JsonDocument::parse(text, {});
    } catch (const JsonError&) {
    }
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())), &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    try {
        return JsonDocument::parse(document.toJson(QJsonDocument::Compact).toStdString(), {});
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

// The JSON object in the regular file at `path`, at most `limit` bytes long.
std::optional<JsonDocument> jsonObjectAt(const std::filesystem::path& path, std::size_t limit) {
    const auto bytes =
        FileReader::read(path, limit, FileReader::OverLimit::Refuse, FileReader::Links::Follow);
    if (!bytes) return std::nullopt;
    auto document = parsed(*bytes);
    if (!document || !document->root().is_object()) return std::nullopt;
    return document;
}

// The member `key` of `object`; of repeated members the last one counts.
std::optional<Element> member(Element object, std::string_view key) {
    simdjson::dom::object fields;
    if (object.get_object().get(fields)) return std::nullopt;
    std::optional<Element> found;
    for (const simdjson::dom::key_value_pair field : fields) {
        if (field.key == key) found = field.value;
    }
    return found;
}

// `value` when it is a text.
std::optional<QString> textOf(const std::optional<Element>& value) {
    std::string_view text;
    if (!value || value->get_string().get(text)) return std::nullopt;
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The objects of `value` when it is an array of nothing but objects.
std::optional<std::vector<Element>> objectsOf(const std::optional<Element>& value) {
    simdjson::dom::array elements;
    if (!value || value->get_array().get(elements)) return std::nullopt;
    std::vector<Element> objects;
    for (const Element element : elements) {
        if (!element.is_object()) return std::nullopt;
        objects.push_back(element);
    }
    return objects;
}

std::optional<CodeEditor::Target> targetOf(Element window) {
    const auto folder = textOf(member(window, "folder"));
    // A folder URI that does not parse leaves the window to its workspace.
    if (folder && !(folder->startsWith(kFileScheme) && !filePathOf(*folder))) {
        const auto path = location(*folder);
        if (!path) return std::nullopt;
        return CodeEditor::Target{CodeEditor::Target::Folder{*path}};
    }
    const auto workspace = member(window, "workspaceIdentifier");
    if (!workspace || !workspace->is_object()) return std::nullopt;
    const auto config = textOf(member(*workspace, "configURIPath"));
    if (!config) return std::nullopt;
    const auto configPath = location(*config);
    if (!configPath) return std::nullopt;
    return CodeEditor::Target{CodeEditor::Target::Workspace{*configPath, CodeEditor::workspaceFolders(*configPath)}};
}

std::optional<QString> workspaceFolder(Element entry, const QString& base) {
    if (const auto uri = textOf(member(entry, "uri"))) return location(*uri);
    const auto path = textOf(member(entry, "path"));
    if (!path) return std::nullopt;
    if (path->startsWith(QLatin1Char('/'))) return accepted(*path);
    return accepted(QDir::cleanPath(base + QLatin1Char('/') + *path));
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
    const auto windowsState = member(state->root(), "windowsState");
    if (!windowsState || !windowsState->is_object()) return {};
    const auto windows = objectsOf(member(*windowsState, "openedWindows"));
    if (!windows) return {};
    std::vector<Target> targets;
    for (const Element window : *windows) {
        if (auto target = targetOf(window)) targets.push_back(std::move(*target));
    }
    return targets;
}

QStringList CodeEditor::workspaceFolders(const QString& configPath) {
    const auto workspace = jsonObjectAt(configPath.toStdString(), kMaxWorkspaceBytes);
    if (!workspace) return {};
    const auto entries = objectsOf(member(workspace->root(), "folders"));
    if (!entries) return {};
    const QString base = configPath.left(configPath.lastIndexOf(QLatin1Char('/')));
    QStringList folders;
    for (const Element entry : *entries) {
        if (auto folder = workspaceFolder(entry, base)) folders << *folder;
    }
    return folders;
}

}  // namespace quarn
