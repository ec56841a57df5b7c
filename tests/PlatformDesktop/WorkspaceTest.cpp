#include "Platform/Workspace/Workspace.hpp"

#include <sys/stat.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QUrl>

#include <gtest/gtest.h>

#include "desktop/DesktopSession.hpp"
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
        write("bin/xdg-open", QString("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(path("opened")).toUtf8(),
              0755);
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
        EXPECT_EQ(chmod(file.toLocal8Bit().constData(), mode), 0);
        return file;
    }

    QStringList opened() const {
        QFile log(path("opened"));
        if (!log.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Waits for the opener's `count`th call; gives all calls so far.
    QStringList waitForOpened(qsizetype count) const {
        QStringList calls;
        EXPECT_TRUE(test::waitUntil([&] { return (calls = opened()).size() >= count; }));
        return calls;
    }

    static QByteArray elf() {
        QFile program("/bin/true");
        return program.open(QIODevice::ReadOnly) ? program.readAll() : QByteArray();
    }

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
        EXPECT_EQ(couldRun(row.file), row.runs);
        EXPECT_EQ(workspace->open(row.file), row.runs ? OpenResult::revealedInstead : OpenResult::opened);
        // Without a file manager, revealing opens the folder that holds the file.
        const QStringList opened = waitForOpened(++calls);
        EXPECT_EQ(opened.value(calls - 1), row.runs ? path("files") : row.file);
    }
}

TEST_F(WorkspaceFixture, OpensFoldersAndRefusesWhatIsNotThere) {
    auto workspace = makeDesktopWorkspace(test::noBus());
    const QString folder = path("Some Folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(chmod(folder.toLocal8Bit().constData(), 0755), 0);
    EXPECT_FALSE(couldRun(folder)) << "a folder's executable bit lets one enter it";
    EXPECT_EQ(workspace->open(folder), OpenResult::opened);
    EXPECT_TRUE(workspace->openFolder(folder));
    EXPECT_EQ(waitForOpened(2), (QStringList{folder, folder}));

    EXPECT_EQ(workspace->open(path("missing.pdf")), OpenResult::failed);
    EXPECT_FALSE(workspace->openFolder(path("missing")));
    EXPECT_FALSE(workspace->openFolder(write("file.txt", "x")));
    EXPECT_EQ(opened().size(), 2);
}

TEST_F(WorkspaceFixture, NothingOpensWithoutAnOpener) {
    test::ScopedEnvironment environment("PATH", path("empty").toStdString());
    auto workspace = makeDesktopWorkspace(test::noBus());
    EXPECT_EQ(workspace->open(write("report.txt", "x")), OpenResult::failed);
    EXPECT_FALSE(workspace->reveal(path("report.txt")));
}

class DesktopWorkspace : public WorkspaceFixture {
protected:
    void SetUp() override { QUARN_SKIP_WITHOUT_DESKTOP_SESSION(); }
};

TEST_F(DesktopWorkspace, RevealsThroughTheFileManagerWithTheFilesUri) {
    test::FakeDesktopService fileManager("filemanager");
    ASSERT_TRUE(fileManager.running());
    auto workspace = makeDesktopWorkspace();
    const QString file = write(QString::fromUtf8("My Files/café #1.txt"), "x");
    ASSERT_TRUE(workspace->reveal(file));
    const QString tool = write("tool", "echo hi\n", 0755);
    EXPECT_EQ(workspace->open(tool), OpenResult::revealedInstead);

    const auto calls = fileManager.waitForEntries("ShowItems", 2);
    ASSERT_EQ(calls.size(), 2);
    const QString uri = calls[0]["uris"].toArray().at(0).toString();
    EXPECT_EQ(uri, QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded));
    EXPECT_TRUE(uri.startsWith("file:///")) << uri.toStdString();
    EXPECT_TRUE(uri.contains("caf%C3%A9%20%231.txt")) << uri.toStdString();
    EXPECT_EQ(QUrl(uri).toLocalFile(), file);
    EXPECT_EQ(calls[1]["uris"].toArray(), QJsonArray{QUrl::fromLocalFile(tool).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(opened().isEmpty()) << "the opener was started: " << opened().join(' ').toStdString();
}

TEST_F(DesktopWorkspace, WithoutAFileManagerTheFolderIsOpened) {
    auto workspace = makeDesktopWorkspace();
    const QString file = write("docs/letter.txt", "x");
    ASSERT_TRUE(workspace->reveal(file));
    EXPECT_EQ(waitForOpened(1), QStringList{path("docs")});
}

}  // namespace
}  // namespace quarn
