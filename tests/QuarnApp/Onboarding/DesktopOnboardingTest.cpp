// The built application under the desktop runner: with a fresh home, the
// setup window is the first thing a new user sees.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <csignal>

#include "desktop/DesktopSession.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

// xwininfo's account of the window named `title`; empty while there is none.
QString windowInfo(const QString& title) {
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-name"), title});
    // A failed start, a timeout and a non-zero exit all give empty text, which the polling test
    // takes as no window yet.
    if (!info.waitForFinished(10'000) || info.exitCode() != 0) return {};
    return QString::fromUtf8(info.readAllStandardOutput());
}

// The first whole number after the label `name`, so "Width: 780" gives 780. It is -1 when the
// label is missing or no digit follows the space, as in the empty text of a window that is not
// there.
int field(const QString& info, const char* name) {
    const QRegularExpression pattern(QStringLiteral("%1:\\s+(\\d+)").arg(QString::fromLatin1(name)));
    const auto match = pattern.match(info);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

TEST(DesktopOnboarding, AFreshHomeOpensTheWelcomeWindow) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    test::TempDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.path().native()));
    // Where set, the XDG variables win over HOME, so inherited ones would lead outside the fresh
    // home.
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home.path() / ".config").native()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((home.path() / ".local/share").native()));
    environment.remove("QUARN_DB");
    environment.insert("LSAN_OPTIONS", "suppressions=" QUARN_LSAN_SUPPRESSIONS);
    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(QUARN_BINARY_DIR "/bin/quarn-app"), {});
    ASSERT_TRUE(app.waitForStarted(120'000));
    QString info;
    // Each poll overwrites `info`, so the size checks below read the text of the last one. A
    // timeout here doesn't end the test, so the code that stops the app still runs.
    EXPECT_TRUE(test::waitUntil([&] {
        info = windowInfo(QStringLiteral("Welcome to Quarn"));
        return field(info, "Map State") != -1 || info.contains(QStringLiteral("IsViewable"));
    })) << QString::fromUtf8(app.readAllStandardError()).toStdString();
    EXPECT_EQ(field(info, "Width"), 780) << info.toStdString();
    EXPECT_EQ(field(info, "Height"), 660) << info.toStdString();
    ::kill(pid_t(app.processId()), SIGTERM);
    if (!app.waitForFinished(10'000)) {
        app.kill();
        // Waits again after the kill, so the process is gone before `app` and `home` are
        // destroyed.
        app.waitForFinished();
    }
}

}  // namespace
}  // namespace quarn
