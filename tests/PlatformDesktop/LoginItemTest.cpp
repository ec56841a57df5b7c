/*
 * Checks the login item that is kept as a desktop entry in the autostart folder: enable() writes
 * the file, disable() removes it and isEnabled() answers from what it says. The fixture points
 * XDG_CONFIG_HOME into a temporary folder, so the user's real autostart entries are not touched.
 * Both changing calls return an optional error text, where nullopt means success. The quoting of
 * the Exec line is checked twice, once against a table and once by launching the written entries.
 */
#include "Platform/LoginItem/LoginItem.hpp"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "DesktopEntryLauncher.hpp"
#include "desktop/DesktopSession.hpp"
#include "support/FileModes.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

class LoginItemTest : public ::testing::Test {
protected:
    LoginItemTest() : environment_("XDG_CONFIG_HOME", config().toStdString()) {}

    QString config() const { return QString::fromStdString(folder_.path().string()) + "/config"; }
    QString autostart() const { return config() + "/autostart"; }
    QString entryPath() const { return autostart() + "/io.quarn.Quarn.desktop"; }

    // Gives an empty string for a missing file as well as for an empty one.
    QString entry() const {
        QFile file(entryPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Writes the file directly, past the login item, to set up the states that other programs may
    // leave behind. It returns void because ASSERT_TRUE can only be used in such functions.
    void writeEntry(const QString& text) const {
        QDir().mkpath(autostart());
        QFile file(entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    // Must stay declared before environment_: members are built in order of declaration, and the
    // value for environment_ comes from config(), which reads this folder.
    test::TempDir folder_;

private:
    test::ScopedEnvironment environment_;
};

TEST_F(LoginItemTest, EnablingWritesAnAutostartEntryForThisExecutable) {
    auto item = makeAutostartLoginItem();
    EXPECT_FALSE(item->isEnabled());
    ASSERT_EQ(item->enable(), std::nullopt);
    EXPECT_TRUE(item->isEnabled());
    const QStringList lines = entry().split('\n', Qt::SkipEmptyParts);
    // value(0) gives an empty string when there are no lines, so a missing entry fails the check
    // instead of reading out of range.
    EXPECT_EQ(lines.value(0), "[Desktop Entry]");
    EXPECT_TRUE(lines.contains("Type=Application"));
    EXPECT_TRUE(lines.contains("Name=Quarn"));
    EXPECT_TRUE(lines.contains("Exec=\"" + QCoreApplication::applicationFilePath() + "\""))
        << entry().toStdString();
    EXPECT_TRUE(QFileInfo(QCoreApplication::applicationFilePath()).isAbsolute());
    // Only the owner may read or write the entry, and only the owner may enter the folder, which
    // enable() had to create here.
    EXPECT_EQ(test::modeOf(QFile::encodeName(entryPath()).toStdString()), 0600u);
    EXPECT_EQ(test::modeOf(QFile::encodeName(autostart()).toStdString()), 0700u);

    ASSERT_EQ(item->enable(), std::nullopt) << "enabling twice is no failure";
    EXPECT_TRUE(item->isEnabled());
}

TEST_F(LoginItemTest, StatusFollowsTheSwitchesDesktopsWrite) {
    // An entry counts as on unless its [Desktop Entry] group says Hidden=true or
    // X-GNOME-Autostart-enabled=false. Spaces around the equals sign make no difference, while the
    // same key in another group or behind a # is ignored. An empty file holds neither switch and
    // is therefore on.
    const struct {
        const char* name;
        const char* entry;
        bool enabled;
    } rows[] = {
        {"plain", "[Desktop Entry]\nType=Application\nExec=quarn-app\n", true},
        {"Hidden=true", "[Desktop Entry]\nType=Application\nHidden=true\n", false},
        {"Hidden = true", "[Desktop Entry]\nHidden = true\n", false},
        {"Hidden=false", "[Desktop Entry]\nHidden=false\n", true},
        {"GNOME switch off", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"GNOME switch on", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"Hidden in another group", "[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n", true},
        {"commented out", "[Desktop Entry]\n# Hidden=true\n", true},
        {"empty file", "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Opening with WriteOnly truncates the file, so nothing of the previous row's entry is
        // left.
        writeEntry(row.entry);
        EXPECT_EQ(makeAutostartLoginItem("/opt/quarn/quarn-app")->isEnabled(), row.enabled);
    }
}

TEST_F(LoginItemTest, EnablingTurnsADisabledEntryBackOn) {
    writeEntry("[Desktop Entry]\nType=Application\nName=Quarn\nExec=/old/quarn-app\nHidden=true\n");
    auto item = makeAutostartLoginItem("/opt/quarn/quarn-app");
    ASSERT_FALSE(item->isEnabled());
    ASSERT_EQ(item->enable(), std::nullopt);
    EXPECT_TRUE(item->isEnabled());
    // The entry is written anew rather than patched: the Hidden line is gone, and the old Exec
    // path has given way to the current one.
    EXPECT_FALSE(entry().contains("Hidden"));
    EXPECT_TRUE(entry().contains("Exec=\"/opt/quarn/quarn-app\""));
}

TEST_F(LoginItemTest, DisablingRemovesThisEntryOnly) {
    writeEntry("[Desktop Entry]\nType=Application\n");
    const QString other = autostart() + "/org.example.Other.desktop";
    // A neighbour's entry in the same folder, which must outlive disable().
    QFile(other).open(QIODevice::WriteOnly);
    auto item = makeAutostartLoginItem("/opt/quarn/quarn-app");
    ASSERT_EQ(item->disable(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(entryPath()));
    EXPECT_FALSE(item->isEnabled());
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_TRUE(QFileInfo(autostart()).isDir());
    EXPECT_EQ(item->disable(), std::nullopt) << "an absent entry is no failure";
}

TEST_F(LoginItemTest, ARelativeConfigFolderIsIgnored) {
    const QString home = QString::fromStdString(folder_.path().string()) + "/home";
    // HOME is redirected as well, because the fallback for an unusable XDG_CONFIG_HOME is .config
    // below it. The XDG rules accept absolute paths only.
    test::ScopedEnvironment environment("HOME", home.toStdString());
    environment.set("XDG_CONFIG_HOME", "relative/config");
    ASSERT_EQ(makeAutostartLoginItem("/opt/quarn/quarn-app")->enable(), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(home + "/.config/autostart/io.quarn.Quarn.desktop"));
}

TEST(LoginItemExec, PathsAreQuotedAsTheDesktopEntryRulesRequire) {
    // Two layers of escaping apply. Inside the quotes a backslash goes before each double quote,
    // backtick, dollar sign and backslash; then the file's own string rules double every
    // backslash. So a double quote ends up behind two backslashes, and a single backslash becomes
    // two and then four. A percent sign is doubled because it would otherwise start a field code,
    // and a real tab is written as backslash and t.
    const struct {
        const char* path;
        const char* exec;  // as written in the file
    } rows[] = {
        {"/opt/quarn/bin/quarn-app", R"("/opt/quarn/bin/quarn-app")"},
        {"/home/a b/My Apps/quarn-app", R"("/home/a b/My Apps/quarn-app")"},
        {R"(/tmp/say "hi"/quarn-app)", R"("/tmp/say \\"hi\\"/quarn-app")"},
        {"/tmp/100%/quarn-app %f", R"("/tmp/100%%/quarn-app %%f")"},
        {R"(/tmp/back\slash/quarn-app)", R"("/tmp/back\\\\slash/quarn-app")"},
        {"/tmp/$HOME/`x`/it's;|&<>*?#()~/quarn-app", R"("/tmp/\\$HOME/\\`x\\`/it's;|&<>*?#()~/quarn-app")"},
        {"/tmp/tab\there/quarn-app", R"("/tmp/tab\there/quarn-app")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(desktopEntryExecArgument(QString::fromUtf8(row.path)), QString::fromUtf8(row.exec));
    }
}

// The entry written for an executable at an awkward path starts that very
// executable when a desktop's session launches it. (A '%' in the path is left
// to the quoting table: GLib looks for the program before it turns "%%" back
// into "%", and so refuses such an entry.)
TEST_F(LoginItemTest, ADesktopLaunchesTheEntryAtAnAwkwardPath) {
    // Each script writes the path it was started by into this file, which shows what the launcher
    // made of the Exec line.
    const QString started = QString::fromStdString(folder_.path().string()) + "/started";
    for (const QString& name : {QString("plain"), QString("with space"), QString(R"(say "hi")"),
                                QString(R"(back\slash)"), QString("$HOME `x` it's; (a|b) & <c> *?#~")}) {
        SCOPED_TRACE(name.toStdString());
        const QString folder = QString::fromStdString(folder_.path().string()) + "/" + name;
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString executable = folder + "/quarn-app";
        QFile script(executable);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // arg() fills in %1 only and leaves %s to printf, which writes no newline, so the text can
        // be compared whole.
        script.write(QString("#!/bin/sh\nprintf '%s' \"$0\" > '%1'\n").arg(started).toUtf8());
        // Closing flushes the script and is needed before the launch, as Linux refuses to execute
        // a file that is still open for writing.
        script.close();
        ASSERT_EQ(chmod(executable.toLocal8Bit().constData(), 0755), 0);
        // Left over from the previous name, the file would end the wait below at once and be
        // compared with the wrong path.
        QFile::remove(started);

        ASSERT_EQ(makeAutostartLoginItem(executable)->enable(), std::nullopt);
        ASSERT_EQ(test::launchDesktopEntry(entryPath().toStdString()), "") << entry().toStdString();
        // The shell creates the file before printf fills it, so the test waits for content and not
        // just for existence.
        ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(started).size() > 0; })) << entry().toStdString();
        QFile log(started);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(log.readAll()), executable);
    }
}

TEST_F(LoginItemTest, AFolderThatCannotBeWrittenGivesAnError) {
    // A file where the autostart folder belongs: no permission check is
    // needed to fail, so this holds for every user, root included.
    ASSERT_TRUE(QDir().mkpath(config()));
    QFile blocker(autostart());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a folder");
    blocker.close();

    auto item = makeAutostartLoginItem("/opt/quarn/quarn-app");
    const auto error = item->enable();
    ASSERT_TRUE(error.has_value());
    // The message has to name the folder that is in the way, so that the user can find it.
    EXPECT_TRUE(error->contains(autostart())) << error->toStdString();
    EXPECT_FALSE(item->isEnabled());
    // With a plain file in place of the folder there can be no entry below it, and disable()
    // treats that as already done.
    EXPECT_EQ(item->disable(), std::nullopt);
    EXPECT_TRUE(QFileInfo(autostart()).isFile()) << "the file in the way stays";
}

TEST_F(LoginItemTest, AnEntryThatCannotBeReplacedGivesAnErrorAndStays) {
    // A folder in the entry's place cannot be renamed over.
    ASSERT_TRUE(QDir().mkpath(entryPath()));
    // With something inside, the folder cannot be cleared away by a plain rmdir either.
    QFile inside(entryPath() + "/keep");
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();

    auto item = makeAutostartLoginItem("/opt/quarn/quarn-app");
    const auto error = item->enable();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains(entryPath())) << error->toStdString();
    EXPECT_TRUE(QFileInfo::exists(entryPath() + "/keep"));
    // Hidden files are listed too, since a temporary file could well have a name that starts with
    // a dot.
    EXPECT_EQ(QDir(autostart()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"io.quarn.Quarn.desktop"})
        << "no temporary file is left behind";
}

}  // namespace
}  // namespace quarn
