// Pictures of every window and panel state, for people to look at: quarn-app
// of this build, inside the desktop session (Xvfb 1920x1080, trayer, a
// private D-Bus session with the fake notification server, the pointer at
// 60,1000), with "Onboarding.completed" stored as true, draws
//   - every first-run step and settings tab (the screenshot renderer), and
//   - the search panel's states (the showcase mode with QUARN_RENDER) on the
//     self-check's fixture index, and one live capture of the screen,
// into build/test/screenshots/. The checks here catch a window that did not
// draw or did not change; the images show what a test cannot. They are build
// output and never committed. Registered as the Pictures.* entries.
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>

#include "AppHome.hpp"
#include "desktop/DesktopSession.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::AppHome;

const QString kPictures = QStringLiteral(QUARN_BINARY_DIR "/screenshots/");
// How long a run may take to end by itself, or to draw: generous bounds that
// only a hang meets, since a loaded machine may take minutes.
constexpr int kScreenshotLimitMs = 300'000;
constexpr int kShowcaseLimitMs = 300'000;
constexpr int kQuitLimitMs = 120'000;

const QStringList kScreenshots = {
    "onboarding-1-welcome.png", "onboarding-2-folders.png",        "onboarding-3-ready.png",
    "onboarding-4-learn.png",   "onboarding-4b-learn-preview.png", "onboarding-4c-learn-code.png",
    "settings-general.png",     "settings-folders.png",            "settings-images.png",
    "settings-privacy.png",
};

const QRegularExpression kRect(QStringLiteral(R"(^RECT (-?\d+) (-?\d+) (-?\d+) (-?\d+)$)"));

// One run of the application, its standard error kept line by line with
// each line's arrival time.
class AppRun {
public:
    explicit AppRun(QProcessEnvironment environment) {
        environment.insert("QT_ENABLE_HIGHDPI_SCALING", "0");
        process_.setProcessEnvironment(environment);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(QStringLiteral(QUARN_BINARY_DIR "/bin/quarn-app"), {});
        clock_.start();
    }
    ~AppRun() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(30'000);
    }

    // Whether the application ended by itself within `limitMs` of its launch.
    bool endsWithin(int limitMs) {
        while (process_.state() != QProcess::NotRunning && clock_.elapsed() < limitMs) {
            process_.waitForFinished(100);
            collect();
        }
        collect();
        return process_.state() == QProcess::NotRunning;
    }
    // Waits up to `limitMs` from launch for a line matching `pattern`.
    std::optional<QRegularExpressionMatch> waitForLine(const QRegularExpression& pattern, int limitMs) {
        for (;;) {
            for (const auto& [at, line] : lines_) {
                if (auto match = pattern.match(line); match.hasMatch()) return match;
            }
            if (clock_.elapsed() >= limitMs || process_.state() == QProcess::NotRunning) return std::nullopt;
            process_.waitForReadyRead(100);
            collect();
        }
    }
    // Arrival of the first line matching `pattern`, in ms since launch; -1 for none.
    [[nodiscard]] qint64 arrivalOf(const QRegularExpression& pattern) const {
        for (const auto& [at, line] : lines_) {
            if (pattern.match(line).hasMatch()) return at;
        }
        return -1;
    }
    [[nodiscard]] qsizetype count(const QRegularExpression& pattern) const {
        return std::count_if(lines_.begin(), lines_.end(), [&](const auto& entry) { return pattern.match(entry.second).hasMatch(); });
    }
    [[nodiscard]] bool has(const QString& line) const {
        return std::any_of(lines_.begin(), lines_.end(), [&](const auto& entry) { return entry.second == line; });
    }
    [[nodiscard]] bool exitedCleanly() const {
        return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }
    [[nodiscard]] bool running() const { return process_.state() == QProcess::Running; }
    [[nodiscard]] qint64 elapsedMs() const { return clock_.elapsed(); }
    void terminateByProcessId() const { ::kill(pid_t(process_.processId()), SIGTERM); }
    // How it ended and everything it wrote, for a failure message.
    [[nodiscard]] std::string report() const {
        QString text = process_.exitStatus() == QProcess::CrashExit ? QStringLiteral("ended by a signal")
                                                                    : QStringLiteral("status %1").arg(process_.exitCode());
        for (const auto& [at, line] : lines_) text += QStringLiteral("\n%1 ms  %2").arg(at).arg(line);
        return text.toStdString();
    }

private:
    void collect() {
        pending_ += process_.readAllStandardError();
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            lines_.emplace_back(clock_.elapsed(), QString::fromUtf8(pending_.left(end)));
            pending_.remove(0, end + 1);
        }
    }

    QProcess process_;
    QElapsedTimer clock_;
    QByteArray pending_;
    std::vector<std::pair<qint64, QString>> lines_;
};

// The desktop around a run: the fake notification server, the tray host
// and the pointer away from the panel, the preview and the tray.
class PictureSession {
public:
    PictureSession() {
        EXPECT_TRUE(notifications_.running());
        EXPECT_TRUE(tray_.running());
        EXPECT_EQ(QProcess::execute("xdotool", {"mousemove", "60", "1000"}), 0);
        EXPECT_TRUE(QDir().mkpath(kPictures));
    }

private:
    test::FakeDesktopService notifications_{"notifications"};
    test::TrayHost tray_;
};

bool singleColour(const QImage& image) {
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = pixels.pixel(0, 0);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        if (std::any_of(row, row + pixels.width(), [&](QRgb pixel) { return pixel != first; })) return false;
    }
    return true;
}

TEST(Pictures, EveryFirstRunStepAndSettingsTabIsDrawn) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    ASSERT_TRUE(fs::is_regular_file(test::kFixtureIndex)) << test::kFixtureIndex << " is missing";
    const PictureSession session;
    const AppHome home;
    home.completeOnboarding();
    for (const QString& name : kScreenshots) QFile::remove(kPictures + name);
    QProcessEnvironment environment = home.environment();
    environment.insert("QUARN_ONBOARDING_RENDER", kPictures);  // with its trailing "/"
    // File times may have a coarse grain.
    const QDateTime launched = QDateTime::currentDateTime().addSecs(-1);

    AppRun app(environment);
    ASSERT_TRUE(app.endsWithin(kScreenshotLimitMs)) << "did not quit within " << kScreenshotLimitMs / 1000 << " s\n" << app.report();
    ASSERT_TRUE(app.exitedCleanly()) << app.report();
    std::cout << "screenshot script: " << app.elapsedMs() << " ms from launch to exit, 30300 ms of it waits" << std::endl;

    QDateTime previousTime = launched;
    QImage previous;
    for (qsizetype i = 0; i < kScreenshots.size(); ++i) {
        const QString& name = kScreenshots[i];
        SCOPED_TRACE(name.toStdString());
        const QFileInfo file(kPictures + name);
        ASSERT_TRUE(file.isFile());
        EXPECT_GE(file.lastModified(), previousTime) << "written out of order";
        previousTime = file.lastModified();
        QImage image;
        ASSERT_TRUE(image.load(file.filePath(), "PNG"));
        EXPECT_EQ(image.size(), i < 6 ? QSize(780, 660) : QSize(700, 480));
        EXPECT_FALSE(singleColour(image));
        if (!previous.isNull() && image.size() == previous.size()) {
            EXPECT_NE(image.convertToFormat(QImage::Format_ARGB32), previous.convertToFormat(QImage::Format_ARGB32))
                << "the same picture as " << kScreenshots[i - 1].toStdString();
        }
        previous = image;
    }
}

struct PanelState {
    const char* name;
    const char* query;
    bool codeScope;
    const fs::path* index;
    const char* file;
    std::optional<QString> rectStart;  // "x y w" when the placement fixes it
};

class PicturesPanel : public testing::TestWithParam<PanelState> {};

TEST_P(PicturesPanel, IsRenderedWithItsFrame) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    const PanelState& state = GetParam();
    ASSERT_TRUE(fs::is_regular_file(*state.index)) << *state.index << " is missing";
    const PictureSession session;
    const AppHome home(*state.index);
    home.completeOnboarding();
    const QString out = kPictures + state.file;
    QFile::remove(out);
    QProcessEnvironment environment = home.environment();
    environment.insert("QUARN_SHOWCASE", state.query);
    environment.insert("QUARN_RENDER", out);
    if (state.codeScope) environment.insert("QUARN_SHOWCASE_CODE", "");

    AppRun app(environment);
    ASSERT_TRUE(app.endsWithin(kShowcaseLimitMs)) << app.report();
    EXPECT_TRUE(app.exitedCleanly()) << app.report();
    EXPECT_EQ(app.count(kRect), 1) << app.report();
    EXPECT_TRUE(app.has("RENDERED " + out)) << app.report();
    QImage image;
    ASSERT_TRUE(image.load(out, "PNG"));
    EXPECT_EQ(image.width(), 760);
    const std::optional<QRegularExpressionMatch> rect = app.waitForLine(kRect, 0);
    ASSERT_TRUE(rect);
    if (state.rectStart) {
        EXPECT_EQ(rect->captured(1) + " " + rect->captured(2) + " " + rect->captured(3), *state.rectStart)
            << app.report();
    }
    std::cout << state.file << ": " << rect->captured(0).toStdString() << ", " << app.arrivalOf(kRect)
              << " ms from launch to the RECT line" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PicturesPanel,
    testing::Values(
        // 1920 x 1080: the panel at x 620, top 216; the preview at 1312, 280 wide.
        PanelState{"results", "student feedback", false, &test::kFixtureIndex, "panel-results.png", "560 156 1092"},
        PanelState{"code", "ledger checksum", true, &test::kFixtureIndex, "panel-code.png", std::nullopt},
        PanelState{"empty", "", false, &test::kFixtureIndex, "panel-empty.png", "560 156 800"},
        PanelState{"no_match", "zqxjv wplkf", false, &test::kFixtureIndex, "panel-no-match.png", "560 156 800"},
        PanelState{"empty_index", "student feedback", false, &test::kEmptyFixtureIndex, "panel-empty-index.png",
                   "560 156 800"}),
    [](const testing::TestParamInfo<PanelState>& info) { return std::string(info.param.name); });

TEST(Pictures, TheShowcaseStaysOnScreenWithoutARender) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    ASSERT_TRUE(fs::is_regular_file(test::kFixtureIndex)) << test::kFixtureIndex << " is missing";
    const PictureSession session;
    const AppHome home;
    home.completeOnboarding();
    const QString out = kPictures + "showcase-screen.png";
    QFile::remove(out);
    QProcessEnvironment environment = home.environment();
    environment.insert("QUARN_SHOWCASE", "student feedback");

    AppRun app(environment);
    const std::optional<QRegularExpressionMatch> rect = app.waitForLine(kRect, kShowcaseLimitMs);
    ASSERT_TRUE(rect) << app.report();
    EXPECT_FALSE(app.endsWithin(app.elapsedMs() + 1000)) << "ended after its RECT line\n" << app.report();
    const QString geometry = QStringLiteral("%1x%2+%3+%4")
                                 .arg(rect->captured(3), rect->captured(4), rect->captured(1), rect->captured(2));
    EXPECT_EQ(QProcess::execute("import", {"-window", "root", "-crop", geometry, "+repage", out}), 0);
    const QImage image(out);
    EXPECT_EQ(image.size(), QSize(rect->captured(3).toInt(), rect->captured(4).toInt()));
    EXPECT_FALSE(image.isNull() || singleColour(image));
    ASSERT_TRUE(app.running());
    app.terminateByProcessId();
    EXPECT_TRUE(app.endsWithin(int(app.elapsedMs()) + kQuitLimitMs)) << app.report();
}

}  // namespace
}  // namespace quarn
