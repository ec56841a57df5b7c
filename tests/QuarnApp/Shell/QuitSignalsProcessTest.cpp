// quarn-app ended by the signals a session or a terminal sends. Symptom
// before: SIGTERM (a logout), SIGINT and SIGHUP killed it where it stood
// (status 143 for SIGTERM), so its quit path never ran and a caption helper
// it had started went on running alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Defaults/SettingsFile.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/SearchService.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "desktop/DesktopSession.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::waitUntil;

// A copy of quarn-app beside a caption helper "quarn" that notes its process
// id and then waits (as a helper over a large image does), so that the
// application finds the helper beside itself.
class AppWithSlowHelper {
public:
    AppWithSlowHelper() {
        const fs::path app = folder_.path() / "quarn-app";
        fs::copy_file(QUARN_BINARY_DIR "/bin/quarn-app", app);
        fs::permissions(app, fs::perms(0755));
        std::ofstream(folder_.path() / "quarn") << "#!/bin/sh\necho $$ > '" << pidFile().string() << "'\nexec sleep 600\n";
        fs::permissions(folder_.path() / "quarn", fs::perms(0755));
    }

    QString program() const { return QString::fromStdString((folder_.path() / "quarn-app").string()); }
    // A model hub home in which the caption model is (partly) downloaded, so
    // that the application starts its caption loop.
    QString modelHome() const {
        const fs::path home = folder_.path() / "hf";
        fs::create_directories(home / "hub" / "models--HuggingFaceTB--SmolVLM2-500M-Video-Instruct-mlx");
        return QString::fromStdString(home.string());
    }
    fs::path pidFile() const { return folder_.path() / "helper.pid"; }

    // The helper's process id once it has started; 0 before.
    pid_t helper() const {
        std::ifstream in(pidFile());
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

private:
    test::TempDir folder_;
};

// An index with images never tried for a caption, and settings that let the
// caption loop start.
void prepareCaptioning() {
    const std::string database = SearchService::defaultPath().toStdString();
    fs::create_directories(fs::path(database).parent_path());
    IndexStore store(database);
    for (int i = 0; i < 3; ++i) {
        IndexStore::FileUpsert file;
        file.path = "/pictures/" + std::to_string(i) + ".png";
        file.name = std::to_string(i) + ".png";
        file.size = 100 + i;
        static_cast<void>(store.upsertFile(file));
    }
    SettingsFile(SettingsFile::defaultPath()).set(AppSettings::kOnboardingCompleted, true);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(AppQuitSignals, EachEndsTheApplicationThroughItsQuitPathAndEndsTheCaptionHelper) {
    prepareCaptioning();
    AppWithSlowHelper copy;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LSAN_OPTIONS", "suppressions=" QUARN_LSAN_SUPPRESSIONS);
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quarn-test-bus");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QUARN_NO_WATCH", "1");
    environment.insert("HF_HOME", copy.modelHome());
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(number));
        fs::remove(copy.pidFile());
        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(copy.program());
        ASSERT_TRUE(app.waitForStarted(120'000));
        ASSERT_TRUE(waitUntil([&] { return copy.helper() != 0 || app.state() == QProcess::NotRunning; }));
        const pid_t helper = copy.helper();
        ASSERT_NE(helper, 0) << app.readAllStandardError().toStdString();

        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(app.processId()), number);
        ASSERT_TRUE(app.waitForFinished(120'000));
        std::printf("%s: quarn-app ended %lld ms after the signal\n", ::strsignal(number),
                    static_cast<long long>(clock.elapsed()));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
        EXPECT_TRUE(waitUntil([&] { return !alive(helper); }));
        if (alive(helper)) ::kill(helper, SIGKILL);
    }
}

}  // namespace
}  // namespace quarn
