/*
 * Checks how editors are found on disk and on PATH, how their open windows are read from a state
 * file, and how long answers are remembered. Detection runs against a made-up directory tree, the
 * running check against a made-up process directory, and the caches against a clock moved by hand,
 * so nothing depends on the machine. The state tests write one storage.json and compare the
 * resulting targets, which are either a folder or a workspace with its folders. Malformed input is
 * expected to give fewer targets or none.
 */
#include "QuarnApp/CodeEditors/CodeEditor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/ManualClock.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Target = CodeEditor::Target;

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of CodeEditor. That is why the unnamed namespace is closed before it and opened again after it.
void PrintTo(const CodeEditor::Target& target, std::ostream* out) {
    if (const auto* f = std::get_if<Target::Folder>(&target.value)) {
        *out << "folder(" << f->path.toStdString() << ")";
        return;
    }
    const auto& w = std::get<Target::Workspace>(target.value);
    *out << "workspace(" << w.configPath.toStdString() << ": " << w.folders.join(", ").toStdString() << ")";
}

namespace {

Target folder(const char* path) { return Target{Target::Folder{path}}; }
Target workspace(const QString& config, QStringList folders) {
    return Target{Target::Workspace{config, std::move(folders)}};
}

void makeExecutable(const fs::path& path, bool executable = true) {
    // In a helper, a failed ASSERT leaves only the helper; the calling test is marked as failed
    // but goes on.
    ASSERT_EQ(::chmod(path.c_str(), executable ? 0755 : 0644), 0) << path;
}

// An editor's install folder: <folder>/bin/<launcher> and <folder>/<launcher>.
void install(const test::TempDir& root, const std::string& folder, const std::string& launcher,
             bool launcherExecutable = true, bool withProgram = true) {
    const fs::path cli = root.write(folder + "/bin/" + launcher, "#!/bin/sh\nexit 0\n");
    makeExecutable(cli, launcherExecutable);
    // The program beside bin has the launcher's name. Leaving it out gives a folder that looks
    // installed but has nothing to run.
    if (withProgram) makeExecutable(root.write(folder + "/" + launcher, "#!/bin/sh\nexit 0\n"));
}

TEST(CodeEditorDetection, FindsEachEditorOnceAtItsFirstPlaceOrOnPath) {
    test::TempDir root;
    const QString base = QString::fromStdString(root.path().string());
    // Each %1 takes the launcher's name, so VS Code is looked for at usr/share/code/bin/code and
    // then at opt/code/bin/code.
    const QStringList places{base + "/usr/share/%1/bin/%1", base + "/opt/%1/bin/%1"};
    // VS Code in two places: listed once, from the first.
    install(root, "usr/share/code", "code");
    install(root, "opt/code", "code");
    // Insiders' launcher lacks its execute bit; Cursor's folder lacks the program.
    install(root, "usr/share/code-insiders", "code-insiders", false);
    install(root, "opt/cursor", "cursor", true, false);
    // Windsurf only through a link on PATH into its folder; VSCodium as a
    // single file on PATH.
    install(root, "apps/windsurf", "windsurf");
    fs::create_directories(root.path() / "bin");
    // The link sits in a directory that is on PATH, while the install folder can be found only by
    // following it.
    fs::create_symlink(root.path() / "apps/windsurf/bin/windsurf", root.path() / "bin/windsurf");
    makeExecutable(root.write("bin/codium", "#!/bin/sh\nexit 0\n"));

    const fs::path config = root.path() / "config";
    // The PATH text holds a relative entry and, between the two colons, an empty one. Neither adds
    // an editor; only the absolute bin directory does.
    const std::vector<CodeEditor> editors =
        CodeEditor::detect(places, config, "relative/bin::" + base + "/bin");
    // VS Code, Windsurf and VSCodium remain. Insiders and Cursor are left out, each lacking one of
    // the things that make an install usable.
    ASSERT_EQ(editors.size(), 3U);

    EXPECT_EQ(editors[0].id, "vscode");
    EXPECT_EQ(editors[0].name, "Visual Studio Code");
    EXPECT_EQ(editors[0].shortName, "VS Code");
    EXPECT_EQ(editors[0].installFolder, root.path() / "usr/share/code");
    EXPECT_EQ(editors[0].cliURL, root.path() / "usr/share/code/bin/code");
    EXPECT_EQ(editors[0].stateDirectory, config / "Code");

    EXPECT_EQ(editors[1].id, "windsurf");
    // The install folder comes from the resolved link, so the expected path is made canonical too,
    // in case the temporary directory is itself reached through a link. The launcher path below
    // keeps the link as found.
    EXPECT_EQ(editors[1].installFolder, fs::canonical(root.path() / "apps/windsurf"));
    EXPECT_EQ(editors[1].cliURL, root.path() / "bin/windsurf");

    EXPECT_EQ(editors[2].id, "vscodium");
    // A lone file in a bin directory has no install folder around it, yet the editor is usable
    // through its launcher.
    EXPECT_EQ(editors[2].installFolder, std::nullopt);
    EXPECT_EQ(editors[2].cliURL, root.path() / "bin/codium");
    EXPECT_EQ(editors[2].stateDirectory, config / "VSCodium");
}

TEST(CodeEditorDetection, KnowsTheFiveEditorsInOrder) {
    std::vector<std::string> rows;
    for (const CodeEditor::Known& known : CodeEditor::known()) {
        // Joining the fields makes one comparison cover both content and order. The order matters
        // because detection lists the editors in it.
        rows.push_back(std::string(known.id) + "|" + known.name + "|" + known.shortName + "|" + known.launcher +
                       "|" + known.supportDirectory);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "vscode|Visual Studio Code|VS Code|code|Code",
                        "vscode-insiders|VS Code Insiders|Insiders|code-insiders|Code - Insiders",
                        "cursor|Cursor|Cursor|cursor|Cursor",
                        "windsurf|Windsurf|Windsurf|windsurf|Windsurf",
                        "vscodium|VSCodium|VSCodium|codium|VSCodium",
                    }));
    // Worked out once.
    EXPECT_EQ(&CodeEditor::installed(), &CodeEditor::installed());
}

TEST(CodeEditorDetection, SeesAProcessRunningFromTheInstallFolder) {
    test::TempDir root;
    install(root, "code", "code");
    install(root, "other", "other");
    // Imitates /proc: a directory named by a process id, with an exe link to the program it runs.
    fs::create_directories(root.path() / "proc/12");
    fs::create_directories(root.path() / "proc/self-like");
    // The links hold resolved paths, as the kernel's do, while the folders asked about below are
    // passed as the temporary directory gives them.
    const fs::path real = fs::canonical(root.path());
    fs::create_symlink(real / "code/code", root.path() / "proc/12/exe");
    fs::create_symlink(real / "other/other", root.path() / "proc/self-like/exe");
    EXPECT_TRUE(CodeEditor::runsFrom(root.path() / "code", root.path() / "proc"));
    EXPECT_FALSE(CodeEditor::runsFrom(root.path() / "other", root.path() / "proc"));  // not a process id
    // The name co is only the beginning of code, so a match on leading characters instead of whole
    // path parts would be wrong.
    EXPECT_FALSE(CodeEditor::runsFrom(root.path() / "co", root.path() / "proc"));
    EXPECT_FALSE(CodeEditor::runsFrom(root.path() / "missing", root.path() / "proc"));
}

class CodeEditorStateTest : public ::testing::Test {
protected:
    // Reading the targets needs only the state directory, so no install folder or launcher is set.
    CodeEditor editor() const {
        CodeEditor e;
        e.id = "vscode";
        e.stateDirectory = home.path() / "Code";
        return e;
    }
    void writeState(const std::string& bytes) const { home.write("Code/User/globalStorage/storage.json", bytes); }
    void writeWindows(const QJsonArray& windows) const {
        const QJsonObject state{{"windowsState", QJsonObject{{"openedWindows", windows}}}};
        writeState(QJsonDocument(state).toJson().toStdString());
    }
    QString path(const std::string& relative) const {
        return QString::fromStdString((home.path() / relative).string());
    }

    test::TempDir home;
};

TEST_F(CodeEditorStateTest, ReadsFoldersAndWorkspacesAndRefusesWhatCouldBeAnOption) {
    // Relative places are resolved against the workspace file's directory: "../a" becomes a beside
    // w, and "." becomes w itself. The remote folder and the entry without a place are dropped,
    // which leaves four.
    home.write("w/x.code-workspace",
               R"({"folders": [{"path": "../a"}, {"path": "/b"}, {"uri": "file:///c"},
                  {"uri": "vscode-remote://ssh-remote+box/srv"}, {"path": "."}, {"name": "no place"}]})");
    // The leading comment is not valid JSON, so the folders cannot be read. The workspace stays as
    // a target with an empty list, just like one whose file is missing.
    home.write("w/commented.code-workspace", "// a comment\n{\"folders\": [{\"path\": \"/d\"}]}");
    // Entries that do not give an absolute local path are dropped one by one without spoiling the
    // rest. The last window has an unusable folder and is still kept through its workspace.
    const QJsonArray windows{
        QJsonObject{{"folder", "file:///Users/u/My%20Project"}},
        QJsonObject{{"folder", "/Users/u/p"}},
        QJsonObject{{"folder", "vscode-remote://ssh-remote+box/srv"}},
        QJsonObject{{"folder", ""}},
        QJsonObject{{"folder", "relative/p"}},
        QJsonObject{{"folder", "--user-data-dir=/x"}},
        QJsonObject{{"folder", "file:///p/evil%00name"}},
        QJsonObject{{"folder", 42}},
        QJsonObject{{"workspaceIdentifier", QJsonObject{{"configURIPath", "file://" + path("w/x.code-workspace")}}}},
        QJsonObject{{"workspaceIdentifier", QJsonObject{{"configURIPath", "--user-data-dir=/x"}}}},
        QJsonObject{{"workspaceIdentifier", QJsonObject{{"configURIPath", path("w/commented.code-workspace")}}}},
        QJsonObject{{"workspaceIdentifier", QJsonObject{{"configURIPath", path("w/missing.code-workspace")}}}},
        QJsonObject{{"workspaceIdentifier", QJsonObject{{"configURIPath", 7}}}},
        QJsonObject{{"folder", "file://[bad"}, {"workspaceIdentifier", QJsonObject{{"configURIPath", "/w2.code-workspace"}}}},
    };
    writeWindows(windows);

    const std::vector<Target> expected{
        folder("/Users/u/My Project"),
        folder("/Users/u/p"),
        workspace(path("w/x.code-workspace"), {path("a"), "/b", "/c", path("w")}),
        workspace(path("w/commented.code-workspace"), {}),
        workspace(path("w/missing.code-workspace"), {}),
        workspace("/w2.code-workspace", {}),
    };
    // Targets come in the order of the windows, six out of fourteen, with %20 decoded to a space.
    EXPECT_EQ(editor().readOpenTargets(), expected);
}

TEST_F(CodeEditorStateTest, AStateFileOfTheWrongShapeGivesNoTargets) {
    // The padding alone is 8 x 1,048,576 = 8,388,608 bytes. The JSON is well formed and names a
    // good folder, so only its size can be the reason for refusing it.
    const std::string oversized = R"({"windowsState": {"openedWindows": [{"folder": "/p"}]}, "pad": ")" +
                                  std::string(std::size_t{8} << 20, 'x') + "\"}";
    struct Row {
        const char* name;
        std::string bytes;
    };
    // A window that is not an object discards the whole list, even the good folder before it. That
    // is stricter than a window object with a bad folder value, which loses only itself.
    const Row rows[] = {
        {"malformed", R"({"windowsState": {"openedWindows": [{"folder": "/p"}]})"},
        {"not an object", R"([{"folder": "/p"}])"},
        {"windowsState not an object", R"({"windowsState": []})"},
        {"openedWindows not an array", R"({"windowsState": {"openedWindows": {"folder": "/p"}}})"},
        {"a window that is not an object", R"({"windowsState": {"openedWindows": [{"folder": "/p"}, 3]}})"},
        {"a lone surrogate escape, which is not Unicode",
         R"({"label": "\ud800", "windowsState": {"openedWindows": [{"folder": "/p"}]}})"},
        {"oversized", oversized},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeState(row.bytes);
        EXPECT_TRUE(editor().readOpenTargets().empty());
    }
    // Covers the missing file and also frees the name, since mkfifo fails where something already
    // exists.
    std::filesystem::remove(home.path() / "Code/User/globalStorage/storage.json");
    EXPECT_TRUE(editor().readOpenTargets().empty());
    // A FIFO in the state file's place is refused without blocking.
    ASSERT_EQ(::mkfifo((home.path() / "Code/User/globalStorage/storage.json").c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
    // open would hang the test.
    EXPECT_TRUE(editor().readOpenTargets().empty());
}

TEST_F(CodeEditorStateTest, ReadsLenientButValidStateFiles) {
    // Only the member is kept here, without the outer braces, so each row can put something else
    // beside it.
    const std::string windows = R"("windowsState": {"openedWindows": [{"folder": "/p"}]})";
    struct Row {
        const char* name;
        std::string bytes;
    };
    // These rows must all still give /p. In the repeated cases the earlier value would give no
    // target or /old, so the result shows which one was used.
    const Row rows[] = {
        {"a byte-order mark", "\xEF\xBB\xBF{" + windows + "}"},
        {"an integer beyond 64 bits", R"({"n": 123456789012345678901234567890, )" + windows + "}"},
        {"a repeated member: the last counts", R"({"windowsState": [], )" + windows + "}"},
        {"a repeated folder: the last counts",
         R"({"windowsState": {"openedWindows": [{"folder": "/old", "folder": "/p"}]}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeState(row.bytes);
        EXPECT_EQ(editor().readOpenTargets(), std::vector<Target>{folder("/p")});
    }
}

TEST(CodeEditorTarget, SpecificityIsTheLongestFolderThatHoldsTheFile) {
    // The score is the length of the longest folder that contains the file: /p/sub counts 6, /p
    // counts 2, and 0 means that none does.
    const Target both = workspace("/w.code-workspace", {"/p", "/p/sub"});
    EXPECT_EQ(both.specificity("/p/sub/x.swift"), 6);
    EXPECT_EQ(both.specificity("/p/y.swift"), 2);
    EXPECT_EQ(both.specificity("/q/y.swift"), 0);
    EXPECT_TRUE(both.holds("/p/y.swift"));
    // A folder does not hold itself, only what lies below it.
    EXPECT_FALSE(both.holds("/p"));
    EXPECT_EQ(both.argument(), "/w.code-workspace");

    const Target project = folder("/p/app");
    EXPECT_EQ(project.specificity("/p/app/main.swift"), 6);
    EXPECT_TRUE(project.holds("/p/app/main.swift"));
    EXPECT_FALSE(project.holds("/p/app"));
    // The path starts with the same characters as /p/app, but the next one is not a slash, so it
    // belongs to another folder.
    EXPECT_FALSE(project.holds("/p/apple/main.swift"));
    EXPECT_EQ(project.argument(), "/p/app");
}

TEST_F(CodeEditorStateTest, ReadsAnEditorsStateAtMostOncePerThreeSeconds) {
    test::ManualClock clock;
    CodeEditor::TargetCache cache(clock.function());
    writeWindows({QJsonObject{{"folder", "/first"}}});
    EXPECT_EQ(cache.targets(editor()), std::vector<Target>{folder("/first")});

    // The file changes on disk while the first answer is still remembered, so a stale result
    // proves that no read took place.
    writeWindows({QJsonObject{{"folder", "/second"}}});
    clock.advance(1);
    EXPECT_EQ(cache.targets(editor()), std::vector<Target>{folder("/first")});
    EXPECT_EQ(cache.reads(), 1U);
    clock.advance(2);  // 3 s after the read
    // The age is now exactly 3, which already counts as expired, so the second folder appears and
    // the read count becomes 2.
    EXPECT_EQ(cache.targets(editor()), std::vector<Target>{folder("/second")});
    EXPECT_EQ(cache.reads(), 2U);
}

TEST(CodeEditorRunning, AnswersFromMemoryForUnderASecondPerFolder) {
    test::ManualClock clock;
    std::vector<std::string> probed;
    bool running = false;
    // The probe records each folder it is asked about, so the list at the end tells real checks
    // from remembered answers.
    CodeEditor::RunningCache cache(
        [&](const fs::path& folder) {
            probed.push_back(folder.string());
            return running;
        },
        clock.function());
    EXPECT_FALSE(cache.isRunning("/opt/code"));
    // From here a new probe would say yes, so the no at 0.9 seconds can only come from memory.
    running = true;
    clock.advance(0.9);
    EXPECT_FALSE(cache.isRunning("/opt/code"));
    EXPECT_TRUE(cache.isRunning("/opt/cursor"));  // each folder is asked on its own
    clock.advance(0.1);                           // 1 s after the first probe
    EXPECT_TRUE(cache.isRunning("/opt/code"));
    // Four questions led to three probes: the second question about /opt/code was answered from
    // memory, and the last came after its answer had expired.
    EXPECT_EQ(probed, (std::vector<std::string>{"/opt/code", "/opt/cursor", "/opt/code"}));
}

}  // namespace
}  // namespace quarn
