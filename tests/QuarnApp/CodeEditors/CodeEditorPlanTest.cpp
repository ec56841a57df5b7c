/*
 * Checks which editor, window and launcher arguments are chosen for a file, and that opening
 * really starts the launcher with them. The fixture describes two editors by hand, writes their
 * window state as JSON and hands everything to the planner through an Environment, so no real
 * editor is consulted. The planner reads window state through a cache that remembers it for a
 * short time, so a test must write the state before its first plan or replace the cache. The last
 * tests put a shell script in the launcher's place and read back what it recorded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <fstream>
#include <set>
#include <sstream>

#include "QuarnApp/CodeEditors/CodeEditor.hpp"
#include "support/DesktopDescriptorLimit.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Placement = CodeEditor::Plan::Placement;

// Two installed editors, VS Code and Cursor, whose windows and running state
// each case sets; the state files live in a temporary config home.
class CodeEditorPlanTest : public ::testing::Test {
protected:
    // Fills in paths only and creates no files, because planning does not need them. The state
    // directory has its own name: the editor with id vscode keeps its state under Code.
    CodeEditor editor(const char* id, const char* shortName, const char* support) const {
        CodeEditor e;
        e.id = id;
        e.name = shortName;
        e.shortName = shortName;
        e.installFolder = config.path() / "install" / id;
        e.cliURL = config.path() / "install" / id / "bin" / id;
        e.stateDirectory = config.path() / support;
        return e;
    }

    void windows(const CodeEditor& e, const QJsonArray& opened) const {
        const QJsonObject state{{"windowsState", QJsonObject{{"openedWindows", opened}}}};
        // The path is made relative again because the temporary directory writes files by their
        // place inside it.
        config.write(fs::relative(e.stateDirectory / "User/globalStorage/storage.json", config.path()),
                     QJsonDocument(state).toJson().toStdString());
    }

    CodeEditor::Environment environment(std::vector<CodeEditor> installed, std::string preference = {}) {
        // The environment borrows the cache through a raw pointer, so it must be built after the
        // cache is replaced and used before the next replacement. The running check looks at the
        // set when it is called, and knows an editor by the last part of its folder:
        // install/vscode is vscode.
        return {.installed = std::move(installed),
                .preference = [preference] { return preference; },
                .cache = cache.get(),
                .isRunning = [this](const fs::path& folder) { return running.contains(folder.filename().string()); }};
    }

    test::TempDir config;
    std::unique_ptr<CodeEditor::TargetCache> cache = std::make_unique<CodeEditor::TargetCache>();
    std::set<std::string> running;
    // Initialised after config, in declaration order, because editor() reads its path.
    const CodeEditor vscode = editor("vscode", "VS Code", "Code");
    const CodeEditor cursor = editor("cursor", "Cursor", "Cursor");
};

// The preference first narrows the installed editors. Then the first editor with a window that
// holds the file wins, and inside that editor the closest window. Failing that, a running editor
// goes before the first installed one. The root then gives a new project window; without one the
// file goes to the current window of a running editor or to a new window.
TEST_F(CodeEditorPlanTest, ChoosesTheWindowThatHoldsTheFileElseTheProjectElseTheRunningEditor) {
    // One folder is written as a plain path and the other as a file URL, since both forms must
    // lead to a plain path in the arguments.
    const QJsonObject folderP{{"folder", "/p"}};
    const QJsonObject folderApp{{"folder", "file:///p/app"}};
    const QString workspaceFolder = QString::fromStdString((config.path() / "w").string());
    const QString workspaceFile = workspaceFolder + "/p.code-workspace";
    const QJsonObject workspaceP{{"workspaceIdentifier", QJsonObject{{"configURIPath", workspaceFile}}}};
    struct Row {
        const char* name;
        QJsonArray vscodeWindows;
        QJsonArray cursorWindows;
        std::set<std::string> running;
        std::string preference;
        std::vector<std::string> installed;
        QString file;
        std::optional<QString> root;
        std::optional<std::string> editor;  // none: no plan
        Placement placement;
        QStringList arguments;
    };
    // For /p/app/main.swift, a window on /p/app scores 6 and one on /p scores 2, the lengths of
    // the folders. Scores are compared only within one editor: when VS Code shows /p and Cursor
    // /p/app, VS Code still wins because it is listed first. An empty or relative root is treated
    // like no root.
    const Row rows[] = {
        {"the second editor shows the folder", {}, {folderP}, {}, "", {"vscode", "cursor"}, "/p/x.cpp", "/p",
         "cursor", Placement::tabInProjectWindow, {"/p"}},
        {"the closer of two windows: 11 against 2", {folderP, folderApp}, {}, {}, "", {"vscode", "cursor"},
         "/p/app/main.swift", std::nullopt, "vscode", Placement::tabInProjectWindow, {"/p/app"}},
        {"the first editor with a window wins", {folderP}, {folderApp}, {}, "", {"vscode", "cursor"},
         "/p/app/main.swift", std::nullopt, "vscode", Placement::tabInProjectWindow, {"/p"}},
        {"a workspace window: its file", {workspaceP}, {}, {}, "", {"vscode"}, workspaceFolder + "/x.cpp",
         std::nullopt, "vscode", Placement::tabInProjectWindow, {workspaceFile}},
        {"no window, a root, not running", {folderApp}, {}, {}, "", {"vscode", "cursor"}, "/p/x.cpp", "/p",
         "vscode", Placement::newProjectWindow, {"/p"}},
        {"no window, a root, the second running", {}, {}, {"cursor"}, "", {"vscode", "cursor"}, "/p/x.cpp", "/p",
         "cursor", Placement::newProjectWindow, {"/p"}},
        {"no root, running", {}, {}, {"vscode"}, "", {"vscode", "cursor"}, "/p/x.cpp", std::nullopt, "vscode",
         Placement::tabInCurrentWindow, {"--reuse-window"}},
        {"an empty root, running", {}, {}, {"cursor"}, "", {"vscode", "cursor"}, "/p/x.cpp", "", "cursor",
         Placement::tabInCurrentWindow, {"--reuse-window"}},
        {"no root, not running", {}, {}, {}, "", {"vscode", "cursor"}, "/p/x.cpp", std::nullopt, "vscode",
         Placement::newWindow, {}},
        {"the folder itself is not held", {folderP}, {}, {}, "", {"vscode"}, "/p", std::nullopt, "vscode",
         Placement::newWindow, {}},
        {"the preferred editor only", {folderP}, {}, {}, "cursor", {"vscode", "cursor"}, "/p/x.cpp", std::nullopt,
         "cursor", Placement::newWindow, {}},
        {"cursor preferred, not installed", {folderP}, {}, {}, "cursor", {"vscode"}, "/p/x.cpp", "/p",
         std::nullopt, {}, {}},
        {"system", {folderP}, {}, {"vscode"}, "system", {"vscode", "cursor"}, "/p/x.cpp", "/p", std::nullopt, {},
         {}},
        {"nothing installed", {}, {}, {}, "", {}, "/p/x.cpp", "/p", std::nullopt, {}, {}},
        {"a relative file", {folderP}, {}, {}, "", {"vscode"}, "p/x.cpp", "/p", std::nullopt, {}, {}},
        {"a relative root counts as none", {}, {}, {}, "", {"vscode"}, "/p/x.cpp", "--user-data-dir=/x", "vscode",
         Placement::newWindow, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without a new cache, this row would be planned with the windows remembered from the row
        // before.
        cache = std::make_unique<CodeEditor::TargetCache>();
        windows(vscode, row.vscodeWindows);
        windows(cursor, row.cursorWindows);
        // The folder "." is resolved against the workspace file's own directory, so the window
        // holds w/x.cpp. The launcher is still given the workspace file, not that folder.
        config.write("w/p.code-workspace", R"({"folders": [{"path": "."}, {"path": "/q"}]})");
        running = row.running;
        std::vector<CodeEditor> installed;
        for (const std::string& id : row.installed) installed.push_back(id == "vscode" ? vscode : cursor);
        const auto plan = CodeEditor::plan(row.file, row.root, environment(installed, row.preference));
        if (!row.editor) {
            EXPECT_EQ(plan, std::nullopt);
            continue;
        }
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->editor.id.toStdString(), *row.editor);
        EXPECT_EQ(plan->placement, row.placement);
        // The leading arguments do not include the file itself; opening puts it after them.
        EXPECT_EQ(plan->leadingArguments, row.arguments);
    }
}

TEST_F(CodeEditorPlanTest, SystemReadsNoEditorState) {
    windows(vscode, {QJsonObject{{"folder", "/p"}}});
    EXPECT_EQ(CodeEditor::plan("/p/x.cpp", "/p", environment({vscode}, "system")), std::nullopt);
    // The system preference ends the planning before the state file is touched. The same cache
    // then counts one read once the preference is gone, which shows that the counter works.
    EXPECT_EQ(cache->reads(), 0U);
    ASSERT_TRUE(CodeEditor::plan("/p/x.cpp", "/p", environment({vscode})));
    EXPECT_EQ(cache->reads(), 1U);
}

TEST_F(CodeEditorPlanTest, AsksWhetherAnEditorRunsOnlyWhereThatDecides) {
    int probes = 0;
    const auto counting = [&](std::vector<CodeEditor> installed) {
        CodeEditor::Environment e = environment(std::move(installed));
        // The comma expression counts the call and then answers that nothing is running.
        e.isRunning = [&](const fs::path&) { return ++probes, false; };
        return e;
    };
    windows(vscode, {QJsonObject{{"folder", "/p"}}});
    windows(cursor, {});
    ASSERT_TRUE(CodeEditor::plan("/p/x.cpp", "/p", counting({vscode})));  // a window holds it
    ASSERT_TRUE(CodeEditor::plan("/q/x.cpp", "/q", counting({vscode})));  // one editor, a root
    EXPECT_EQ(probes, 0);
    // Without a root, even a single editor must be asked, because the answer decides between its
    // current window and a new one.
    ASSERT_TRUE(CodeEditor::plan("/q/x.cpp", std::nullopt, counting({vscode})));
    EXPECT_EQ(probes, 1);
    // The first editor answers no, so the second is asked too, and the count goes from 1 to 3.
    ASSERT_TRUE(CodeEditor::plan("/q/x.cpp", "/q", counting({vscode, cursor})));  // which of two
    EXPECT_EQ(probes, 3);
}

TEST_F(CodeEditorPlanTest, HostileStateNeverReachesTheLaunchersArguments) {
    // None of these entries may become a target: one is empty, one is relative though it looks
    // like part of the file's path, one decodes to a path with a zero byte and one has the form of
    // an option.
    windows(vscode, {QJsonObject{{"folder", ""}}, QJsonObject{{"folder", "src"}},
                     QJsonObject{{"folder", "file:///p%00/x"}},
                     QJsonObject{{"workspaceIdentifier", QJsonObject{{"configURIPath", "--user-data-dir=/x"}}}}});
    running = {"vscode"};
    for (const std::optional<QString>& root : {std::optional<QString>(), std::optional<QString>("/p")}) {
        // With no window left to use, the missing root gives --reuse-window, as the editor is
        // running, and the root /p gives a new project window on /p.
        const auto plan = CodeEditor::plan("/p/src/x.cpp", root, environment({vscode}));
        ASSERT_TRUE(plan);
        EXPECT_NE(plan->placement, Placement::tabInProjectWindow);
        for (const QString& argument : plan->leadingArguments) {
            EXPECT_TRUE(argument.startsWith('/') || argument == "--reuse-window") << argument.toStdString();
        }
    }
}

TEST_F(CodeEditorPlanTest, OpensThroughTheLauncherAndSaysWhenItCannot) {
    // The fake launcher writes its arguments, one a line, where the test reads them.
    const fs::path written = config.path() / "arguments.txt";
    // The script writes to a .part file and then renames it, so the final name appears only when
    // the content is complete and the wait below cannot see half of it.
    const fs::path launcher = config.write("install/vscode/bin/vscode",
                                           "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                               written.string() + ".part\"\nmv \"" + written.string() + ".part\" \"" +
                                               written.string() + "\"\n");
    ASSERT_EQ(::chmod(launcher.c_str(), 0755), 0);
    windows(vscode, {QJsonObject{{"folder", "/p q"}}});

    EXPECT_TRUE(CodeEditor::open("/p q/main.cpp", std::nullopt, environment({vscode})));
    // The launcher is a process of its own and may still be at work when open returns, so the test
    // waits for its file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(written); }, 120'000));
    std::ifstream in(written);
    std::stringstream arguments;
    arguments << in.rdbuf();
    // The folder of the window comes first and the file second. Each path keeps its space on one
    // line, so it was passed as a single argument and not split by a shell.
    EXPECT_EQ(arguments.str(), "/p q\n/p q/main.cpp\n");

    fs::remove(launcher);
    // The plan is the same as before, but with the launcher gone it cannot be started, and open
    // reports that.
    EXPECT_FALSE(CodeEditor::open("/p q/main.cpp", std::nullopt, environment({vscode})));
    EXPECT_FALSE(CodeEditor::open("/p q/main.cpp", std::nullopt, environment({vscode}, "system")));
}

// The descriptor limit the app raises at its start was inherited by the
// editor, and by everything run from the editor.
TEST_F(CodeEditorPlanTest, TheEditorGetsTheDescriptorLimitOfTheSession) {
    test::DesktopDescriptorLimit limit;
    // With a hard limit that allows no raise, the two limits could not be told apart and the check
    // would prove nothing.
    if (!limit.raised()) GTEST_SKIP() << "the hard descriptor limit leaves nothing to raise";
    const fs::path written = config.path() / "limit.txt";
    // The shell prints its own soft limit, which it inherited when it was started. The rename
    // again makes the file appear complete.
    const fs::path launcher = config.write("install/vscode/bin/vscode", "#!/bin/sh\nulimit -Sn > \"" + written.string() +
                                                                            ".part\"\nmv \"" + written.string() +
                                                                            ".part\" \"" + written.string() + "\"\n");
    ASSERT_EQ(::chmod(launcher.c_str(), 0755), 0);
    EXPECT_TRUE(CodeEditor::open("/p/main.cpp", std::nullopt, environment({vscode})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(written); }, 120'000));
    EXPECT_EQ(test::fileContents(written), std::to_string(test::DesktopDescriptorLimit::kSessionSoftLimit) + "\n");
}

}  // namespace
}  // namespace quarn
