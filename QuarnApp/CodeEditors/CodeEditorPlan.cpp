// Planning where a code file opens, and opening it.
#include <QFile>
#include <algorithm>

#include "Platform/Linux/DetachedProcess.hpp"
#include "QuarnApp/CodeEditors/CodeEditor.hpp"

namespace quarn {

namespace {

using Placement = CodeEditor::Plan::Placement;

// The leading slash keeps a path from being read as an option, and a NUL would cut it short as a
// program argument.
bool isAbsolutePath(const QString& path) { return path.startsWith(QLatin1Char('/')) && !path.contains(QChar(0)); }

// The editors that may open the file, in installed order: all of them without a preference, at
// most the one named by an id, none for "system" or an id that is not installed. The pointers lead
// into environment.installed, so they are valid only while that list lives unchanged.
std::vector<const CodeEditor*> candidates(const CodeEditor::Environment& environment) {
    const std::string preference = environment.preference ? environment.preference() : std::string();
    std::vector<const CodeEditor*> chosen;
    if (preference == "system") return chosen;
    for (const CodeEditor& editor : environment.installed) {
        if (preference.empty() || editor.id.toStdString() == preference) chosen.push_back(&editor);
    }
    return chosen;
}

// The window of `editor` that holds the file most closely; the first of
// equals wins.
std::optional<CodeEditor::Target> closestWindow(const CodeEditor& editor, const QString& filePath,
                                                CodeEditor::TargetCache& cache) {
    std::optional<CodeEditor::Target> best;
    int bestSpecificity = -1;
    // targets() returns a copy, so moving a window out of it leaves the cached list whole.
    for (CodeEditor::Target& target : cache.targets(editor)) {
        if (!target.holds(filePath)) continue;
        const int specificity = target.specificity(filePath);
        // For /a/b/c.cpp, a window on /a scores 2 and one on /a/b scores 4, so the second wins;
        // the strict comparison keeps the earlier of equals.
        if (specificity > bestSpecificity) {
            bestSpecificity = specificity;
            best = std::move(target);
        }
    }
    return best;
}

// An editor without an install folder counts as not running, and so does every editor when the
// environment has no probe.
bool running(const CodeEditor& editor, const CodeEditor::Environment& environment) {
    return editor.installFolder && environment.isRunning && environment.isRunning(*editor.installFolder);
}

}  // namespace

std::optional<CodeEditor::Plan> CodeEditor::plan(const QString& filePath, const std::optional<QString>& projectRoot,
                                                 const Environment& environment) {
    if (environment.installed.empty() || !isAbsolutePath(filePath)) return std::nullopt;
    const std::vector<const CodeEditor*> editors = candidates(environment);
    if (editors.empty()) return std::nullopt;
    TargetCache& targets = environment.cache != nullptr ? *environment.cache : cache();
    // Editor order goes before closeness: the first editor with a window holding the file is
    // taken, even if a later one has a closer window.
    for (const CodeEditor* editor : editors) {
        if (const auto window = closestWindow(*editor, filePath, targets)) {
            return Plan{*editor, Placement::tabInProjectWindow, {window->argument()}};
        }
    }
    // Whether an editor runs is asked only where it decides something: which
    // of several candidates, or, without a project root, the current window.
    const bool hasRoot = projectRoot && isAbsolutePath(*projectRoot);
    const CodeEditor* chosen = editors.front();
    bool chosenRuns = false;
    // With one candidate and a usable root the outcome is already settled, so the probe is
    // skipped. Otherwise the first running editor replaces the default, which is the first
    // candidate.
    if (editors.size() > 1 || !hasRoot) {
        const auto runner = std::find_if(editors.begin(), editors.end(),
                                         [&](const CodeEditor* editor) { return running(*editor, environment); });
        if (runner != editors.end()) {
            chosen = *runner;
            chosenRuns = true;
        }
    }
    // No open window holds the file at this point, so the root is passed ahead of it to bring up
    // the project.
    if (hasRoot) return Plan{*chosen, Placement::newProjectWindow, {*projectRoot}};
    if (chosenRuns) return Plan{*chosen, Placement::tabInCurrentWindow, {QStringLiteral("--reuse-window")}};
    return Plan{*chosen, Placement::newWindow, {}};
}

std::optional<CodeEditor::Plan> CodeEditor::plan(const QString& filePath, const std::optional<QString>& projectRoot) {
    // The environment is built for each call, so a changed editor preference takes effect at the
    // next plan.
    return plan(filePath, projectRoot, Environment::application());
}

bool CodeEditor::open(const QString& filePath, const std::optional<QString>& projectRoot,
                      const Environment& environment) {
    const std::optional<Plan> chosen = plan(filePath, projectRoot, environment);
    if (!chosen) return false;
    std::vector<std::string> arguments;
    // The file goes last, after the folder, workspace or option that picks the window; each
    // argument is converted to the file system's encoding.
    for (const QString& argument : chosen->leadingArguments + QStringList{filePath})
        arguments.push_back(QFile::encodeName(argument).toStdString());
    return DetachedProcess::start(chosen->editor.cliURL, arguments);
}

bool CodeEditor::open(const QString& filePath, const std::optional<QString>& projectRoot) {
    return open(filePath, projectRoot, Environment::application());
}

}  // namespace quarn
