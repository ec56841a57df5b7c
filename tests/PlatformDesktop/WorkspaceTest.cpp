/*
 * Checks how a workspace opens and reveals files, by watching what it starts and not what appears
 * on screen. The fixture puts a small script named xdg-open first on PATH, and the script appends
 * its arguments to a log that the tests read back. The opener runs as a separate process, so tests
 * wait for a number of log lines, and failures found after a call has returned arrive through a
 * handler that the test sets beforehand. The derived fixture needs a desktop session and covers
 * revealing through a file manager on the bus, with the script showing whether the workspace fell
 * back to the opener.
 */
#include "Platform/Workspace/Workspace.hpp"

#include <sys/stat.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <fstream>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

#include "desktop/DesktopSession.hpp"
#include "support/DesktopDescriptorLimit.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using OpenResult = Workspace::OpenResult;

// A folder of fixtures and an xdg-open on PATH that records each argument it
// is given, one line per call.
class WorkspaceFixture : public ::testing::Test {
protected:
    WorkspaceFixture() {
        const QString bin = path("bin");
        QDir().mkpath(bin);
        // "$*" joins the arguments into one line, so an unexpected extra argument would show in
        // the comparisons. The script needs mode 0755 to be found as a program.
        write("bin/xdg-open", QString("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(path("opened")).toUtf8(),
              0755);
        // The old PATH stays behind the new folder, so other programs are still found while this
        // xdg-open wins.
        path_.set("PATH", (bin + ":" + qEnvironmentVariable("PATH")).toStdString());
    }

    QString path(const QString& relative) const {
        return QString::fromStdString(folder_.path().string()) + "/" + relative;
    }

    QString write(const QString& relative, const QByteArray& bytes, mode_t mode = 0644) const {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        // Set explicitly, because the mode of a new file depends on the umask and rewriting an
        // existing file keeps its old mode. Several tests turn on the executable bits.
        EXPECT_EQ(chmod(file.toLocal8Bit().constData(), mode), 0);
        return file;
    }

    QStringList opened() const {
        QFile log(path("opened"));
        // No log yet means that the opener has not been called, which is not an error. The final
        // newline would give an empty last part, so empty parts are dropped.
        if (!log.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Waits for the opener's `count`th call; gives all calls so far.
    QStringList waitForOpened(qsizetype count) const {
        QStringList calls;
        // The last reading is kept in `calls`, so the caller gets the very list that met the
        // condition. On a timeout the test goes on with a shorter list, which is why callers often
        // index it with value(), which gives an empty string past the end.
        EXPECT_TRUE(test::waitUntil([&] { return (calls = opened()).size() >= count; }));
        return calls;
    }

    // The bytes of a fixture's path, as the workspace takes it.
    static std::filesystem::path bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }
    // What the opener is given for `path`.
    static QString urlOf(const QString& path) { return fileUrl(bytes(path)); }

    static QByteArray elf() {
        QFile program("/bin/true");
        // Empty when the program cannot be read, so a test that uses it must check first, or its
        // ELF rows would be empty files.
        return program.open(QIODevice::ReadOnly) ? program.readAll() : QByteArray();
    }

    // Declared before path_, so it is destroyed after it: the folder outlasts the object that put
    // its bin on PATH.
    test::TempDir folder_;

private:
    test::ScopedEnvironment path_;
};

TEST_F(WorkspaceFixture, NeverRunsAFileThatOpeningCouldExecute) {
    ASSERT_FALSE(elf().isEmpty());
    const struct {
        const char* name;
        QString file;
        bool runs;
    } rows[] = {
        {"script with the executable bit", write("files/tool", "echo hi\n", 0755), true},
        {"any executable bit", write("files/notes.txt", "plain words\n", 0641), true},
        {"desktop entry", write("files/app.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n"), true},
        {"desktop entry by content", write("files/readme", "[Desktop Entry]\nType=Application\nExec=sh\n"), true},
        {"ELF binary without the bit", write("files/program", elf()), true},
        {"ELF binary named as a PDF", write("files/invoice.pdf", elf()), true},
        {"shell script without the bit", write("files/install", "#!/bin/sh\necho hi\n"), true},
        {"shell script by name", write("files/setup.sh", "echo hi\n"), true},
        {"PDF", write("files/report.pdf", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n"), false},
        {"text", write("files/notes.md", "# Notes\n"), false},
    };
    auto workspace = makeDesktopWorkspace(test::noBus());
    qsizetype calls = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(couldRun(bytes(row.file)), row.runs);
        EXPECT_EQ(workspace->open(bytes(row.file)), row.runs ? OpenResult::revealedInstead : OpenResult::opened);
        // Without a file manager, revealing opens the folder that holds the file.
        const QStringList opened = waitForOpened(++calls);
        EXPECT_EQ(opened.value(calls - 1), urlOf(row.runs ? path("files") : row.file));
    }
}

TEST_F(WorkspaceFixture, OpensFoldersAndRefusesWhatIsNotThere) {
    auto workspace = makeDesktopWorkspace(test::noBus());
    const QString folder = path("Some Folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(chmod(folder.toLocal8Bit().constData(), 0755), 0);
    EXPECT_FALSE(couldRun(bytes(folder))) << "a folder's executable bit lets one enter it";
    EXPECT_EQ(workspace->open(bytes(folder)), OpenResult::opened);
    EXPECT_TRUE(workspace->openFolder(bytes(folder)));
    // open() and openFolder() hand the opener the same URL for a folder.
    EXPECT_EQ(waitForOpened(2), (QStringList{urlOf(folder), urlOf(folder)}));

    EXPECT_EQ(workspace->open(bytes(path("missing.pdf"))), OpenResult::failed);
    EXPECT_FALSE(workspace->openFolder(bytes(path("missing"))));
    EXPECT_FALSE(workspace->openFolder(bytes(write("file.txt", "x"))));
    // Still the two calls from above: a missing path, or a file given as a folder, is refused
    // before an opener is started.
    EXPECT_EQ(opened().size(), 2);
}

// The descriptor limit the app raises at its start was inherited by
// xdg-open and by every application it started.
TEST_F(WorkspaceFixture, TheOpenerGetsTheDescriptorLimitOfTheSession) {
    test::DesktopDescriptorLimit limit;
    if (!limit.raised()) GTEST_SKIP() << "the hard descriptor limit leaves nothing to raise";
    // Replaces the recording script with one that logs its own soft descriptor limit to the same
    // log, so waitForOpened() reads a number in place of a URL.
    write("bin/xdg-open", QString("#!/bin/sh\nulimit -Sn >> '%1'\n").arg(path("opened")).toUtf8(), 0755);
    auto workspace = makeDesktopWorkspace(test::noBus());
    const QString folder = path("Some Folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(workspace->openFolder(bytes(folder)));
    EXPECT_EQ(waitForOpened(1), QStringList{QString::number(test::DesktopDescriptorLimit::kSessionSoftLimit)});
}

TEST_F(WorkspaceFixture, NothingOpensWithoutAnOpener) {
    // This folder is not created, so no program at all can be found through PATH.
    test::ScopedEnvironment environment("PATH", path("empty").toStdString());
    auto workspace = makeDesktopWorkspace(test::noBus());
    QList<OpenFailure> failures;
    workspace->setFailureHandler([&](const OpenFailure& failure) { failures << failure; });
    EXPECT_EQ(workspace->open(bytes(write("report.txt", "x"))), OpenResult::failed);
    EXPECT_FALSE(workspace->reveal(bytes(path("report.txt"))));
    // Checked without waiting: a missing opener is reported before open() and reveal() return,
    // once for each call.
    ASSERT_EQ(failures.size(), 2);
    EXPECT_EQ(failures[0].action, OpenFailure::Action::open);
    EXPECT_EQ(failures[1].action, OpenFailure::Action::reveal);
    for (const OpenFailure& failure : failures) {
        EXPECT_EQ(failure.reason.toStdString(), "Opening files needs xdg-open, which is not installed.");
    }
}

// Return on a PDF with no viewer installed did nothing, silently: how the
// opener ends says why, and the handler hears it.
TEST_F(WorkspaceFixture, TheOpenersFailureReachesTheHandlerWithItsReason) {
    const QString pdf = write("files/report.pdf", "%PDF-1.4\n");
    const struct {
        const char* name;
        QString script;  // the body of xdg-open
        QString file;
        QString reason;  // empty: no failure
    } rows[] = {
        {"opened", "exit 0", pdf, {}},
        {"missing file", "exit 2", pdf, "It is no longer there."},
        {"no application", "exit 3", pdf, "No application is set to open PDF documents."},
        {"no application, unknown kind", "exit 3", write("files/blob.zzqq", "x"),
         "No application is set to open files of this kind."},
        {"the application failed", "exit 4", pdf, "The application set to open PDF documents reported a failure."},
        {"other status", "exit 9", pdf, "xdg-open stopped with status 9."},
        {"killed", "kill -9 $$", pdf, "xdg-open ended unexpectedly."},
    };
    auto workspace = makeDesktopWorkspace(test::noBus());
    QList<OpenFailure> failures;
    workspace->setFailureHandler([&](const OpenFailure& failure) { failures << failure; });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        failures.clear();
        // With the old log gone, waiting for one call below means this row's call. The failures
        // are cleared for the same reason.
        QFile::remove(path("opened"));
        // The workspace is made once and the script is replaced under the same path, so each open
        // runs the row's version. Both values go into one arg() call, so a %1 inside a row's
        // script would not be replaced in turn.
        write("bin/xdg-open", QString("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n%2\n").arg(path("opened"), row.script).toUtf8(),
              0755);
        EXPECT_EQ(workspace->open(bytes(row.file)), OpenResult::opened) << "the failure comes later";
        waitForOpened(1);
        if (row.reason.isEmpty()) {
            // A later open's failure would be reported first; none comes for this one.
            EXPECT_EQ(workspace->open(bytes(path("files/gone.pdf"))), OpenResult::failed);
            ASSERT_EQ(failures.size(), 1);
            EXPECT_EQ(failures[0].path, bytes(path("files/gone.pdf")));
            EXPECT_EQ(failures[0].reason.toStdString(), "It is no longer there.");
            continue;
        }
        // The script logs its call before it ends, so a log line does not yet mean that the
        // failure has been reported; this needs a wait of its own.
        ASSERT_TRUE(test::waitUntil([&] { return !failures.isEmpty(); }));
        EXPECT_EQ(failures[0].action, OpenFailure::Action::open);
        EXPECT_EQ(failures[0].path, bytes(row.file));
        EXPECT_EQ(failures[0].reason.toStdString(), row.reason.toStdString());
    }
}

// Return on "nar\xe9whal.txt" opened its parent folder and on a file in
// "bad\xff\xfe/" did nothing: the path had gone through a lossy string.
TEST_F(WorkspaceFixture, NamesThatAreNotUtf8ReachTheOpenerWithTheirBytes) {
    // Built from raw bytes and not through QString, which cannot hold bytes that are not valid
    // UTF-8 without changing them.
    const std::filesystem::path folder = bytes(path("files")) / "bad\xff\xfe";
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "nar\xe9whal.txt";
    { std::ofstream(file) << "tusks\n"; }
    EXPECT_FALSE(couldRun(file));
    auto workspace = makeDesktopWorkspace(test::noBus());
    EXPECT_EQ(workspace->open(file), OpenResult::opened);
    const QString url = waitForOpened(1).value(0);
    EXPECT_TRUE(url.endsWith("/files/bad%FF%FE/nar%E9whal.txt")) << url.toStdString();
    EXPECT_EQ(QByteArray::fromPercentEncoding(url.mid(7).toLatin1()).toStdString(), file.native());
    EXPECT_TRUE(workspace->reveal(file)) << "without a file manager: its folder";
    EXPECT_EQ(waitForOpened(2).value(1), fileUrl(folder));
}

class DesktopWorkspace : public WorkspaceFixture {
protected:
    // A skip raised in SetUp keeps the test body from running.
    void SetUp() override { QUARN_SKIP_WITHOUT_DESKTOP_SESSION(); }
};

TEST_F(DesktopWorkspace, RevealsThroughTheFileManagerWithTheFilesUri) {
    test::FakeDesktopService fileManager("filemanager");
    ASSERT_TRUE(fileManager.running());
    auto workspace = makeDesktopWorkspace();
    const QString file = write(QString::fromUtf8("My Files/café #1.txt"), "x");
    ASSERT_TRUE(workspace->reveal(bytes(file)));
    const QString tool = write("tool", "echo hi\n", 0755);
    // The executable bit turns this open into a reveal, so it too must reach the file manager and
    // makes the second of the three calls awaited below.
    EXPECT_EQ(workspace->open(bytes(tool)), OpenResult::revealedInstead);
    const std::filesystem::path latin1 = folder_.path() / "nar\xe9whal.txt";
    { std::ofstream(latin1) << "x"; }
    ASSERT_TRUE(workspace->reveal(latin1));

    const auto calls = fileManager.waitForEntries("ShowItems", 3);
    ASSERT_EQ(calls.size(), 3);
    const QString uri = calls[0]["uris"].toArray().at(0).toString();
    EXPECT_EQ(uri, QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded));
    EXPECT_TRUE(uri.startsWith("file:///")) << uri.toStdString();
    // The two bytes of é, the space and the # are escaped; a bare # would start a fragment and cut
    // the file name short.
    EXPECT_TRUE(uri.contains("caf%C3%A9%20%231.txt")) << uri.toStdString();
    EXPECT_EQ(QUrl(uri).toLocalFile(), file);
    EXPECT_EQ(calls[1]["uris"].toArray(), QJsonArray{QUrl::fromLocalFile(tool).toString(QUrl::FullyEncoded)});
    // This name is not UTF-8, so QUrl::fromLocalFile(), which takes a QString, cannot supply the
    // expected value as it does for the other two.
    EXPECT_EQ(calls[2]["uris"].toArray(), QJsonArray{fileUrl(latin1)});
    EXPECT_TRUE(fileUrl(latin1).endsWith("/nar%E9whal.txt"));
    EXPECT_TRUE(opened().isEmpty()) << "the opener was started: " << opened().join(' ').toStdString();
}

TEST_F(DesktopWorkspace, AFileManagerThatRefusesIsReported) {
    test::FakeDesktopService fileManager("filemanager", {"--refuse"});
    ASSERT_TRUE(fileManager.running());
    auto workspace = makeDesktopWorkspace();
    QList<OpenFailure> failures;
    workspace->setFailureHandler([&](const OpenFailure& failure) { failures << failure; });
    const QString file = write("docs/letter.txt", "x");
    // A true result says that the request was sent, not that the file was shown; a refusal can
    // therefore reach only the handler.
    EXPECT_TRUE(workspace->reveal(bytes(file))) << "the answer comes later";
    ASSERT_TRUE(test::waitUntil([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures[0].action, OpenFailure::Action::reveal);
    EXPECT_EQ(failures[0].path, bytes(file));
    // The part after the colon is the service's own message, passed on to the user.
    EXPECT_EQ(failures[0].reason.toStdString(), "The file manager refused: Cannot show these items.");
}

// Ctrl+Return with a file manager that the bus starts but that never
// answers: the reveal is reported, in words that do not blame the file manager.
TEST_F(DesktopWorkspace, AFileManagerThatNeverAnswersIsReported) {
    test::ActivatableService fileManager("org.freedesktop.FileManager1");
    ASSERT_TRUE(fileManager.written());
    auto workspace = makeDesktopWorkspace();
    QList<OpenFailure> failures;
    workspace->setFailureHandler([&](const OpenFailure& failure) { failures << failure; });
    const QString file = write("docs/letter.txt", "x");
    EXPECT_TRUE(workspace->reveal(bytes(file)));
    ASSERT_TRUE(test::waitUntil([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures[0].path, bytes(file));
    EXPECT_EQ(failures[0].reason.toStdString(), "No file manager answered.");
    // Silence from the file manager is reported, but the folder is not opened in its place.
    EXPECT_TRUE(opened().isEmpty());
}

// The desktop's own xdg-open on a desktop that has no viewer for the type.
TEST_F(DesktopWorkspace, AMissingHandlerIsNamed) {
    if (QStandardPaths::findExecutable("xdg-open", {"/usr/bin"}).isEmpty()) GTEST_SKIP() << "xdg-utils is not installed";
    const QString nothing = path("nothing");
    QDir().mkpath(nothing);
    // The types, but no application to open them.
    std::filesystem::create_directory_symlink("/usr/share/mime", bytes(nothing) / "mime");
    // Leaves out the fixture's bin, so the real xdg-open runs. The variables below close its other
    // ways to an application: the user's and the system's data and configuration, a browser, and
    // the opener of a particular desktop.
    test::ScopedEnvironment searchPath("PATH", "/usr/bin:/bin");
    test::ScopedEnvironment home("HOME", nothing.toStdString());
    test::ScopedEnvironment dataHome("XDG_DATA_HOME", nothing.toStdString());
    test::ScopedEnvironment dataDirs("XDG_DATA_DIRS", nothing.toStdString());
    test::ScopedEnvironment configHome("XDG_CONFIG_HOME", nothing.toStdString());
    test::ScopedEnvironment browser("BROWSER", "quarn-test-no-browser");
    test::ScopedEnvironment desktop("XDG_CURRENT_DESKTOP", "");
    auto workspace = makeDesktopWorkspace(test::noBus());
    QList<OpenFailure> failures;
    workspace->setFailureHandler([&](const OpenFailure& failure) { failures << failure; });
    const QString pdf = write("files/report.pdf", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n");
    // The real script has started by now, so the result is `opened`; that no application exists is
    // learnt from how it ends.
    EXPECT_EQ(workspace->open(bytes(pdf)), OpenResult::opened);
    ASSERT_TRUE(test::waitUntil([&] { return !failures.isEmpty(); }, 60'000));
    EXPECT_EQ(failures[0].reason.toStdString(), "No application is set to open PDF documents.");
}

TEST_F(DesktopWorkspace, WithoutAFileManagerTheFolderIsOpened) {
    auto workspace = makeDesktopWorkspace();
    const QString file = write("docs/letter.txt", "x");
    ASSERT_TRUE(workspace->reveal(bytes(file)));
    // No file manager is started here, so revealing the letter falls back to the opener with the
    // folder that holds it, as it does without a bus.
    EXPECT_EQ(waitForOpened(1), QStringList{urlOf(path("docs"))});
}

}  // namespace
}  // namespace quarn
