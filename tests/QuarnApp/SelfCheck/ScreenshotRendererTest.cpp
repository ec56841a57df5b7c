// The screenshot renderer's script on stand-in windows whose sleeps only move
// a virtual clock: the ten files in order and at their sizes, the waits, and
// that every failure skips one image while the run still quits.
#include "QuarnApp/SelfCheck/ScreenshotRenderer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>

#include "support/TempDir.hpp"

namespace quarn::SelfCheck {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The names stand in the order the script writes them, and the tests lean on it: indexes 0 to 5
// are onboarding images and 6 to 9 settings images. Moving a name across that border breaks the
// size check and the mid(6) below.
const QStringList kFiles = {
    "onboarding-1-welcome.png", "onboarding-2-folders.png",        "onboarding-3-ready.png",
    "onboarding-4-learn.png",   "onboarding-4b-learn-preview.png", "onboarding-4c-learn-code.png",
    "settings-general.png",     "settings-folders.png",            "settings-images.png",
    "settings-privacy.png",
};

// A window that shows the name of its step or tab in a colour of its own.
class StandInWindow {
public:
    explicit StandInWindow(QSize size) : label_(new QLabel) {
        window_.resize(size);
        auto* layout = new QVBoxLayout(&window_);
        layout->addWidget(label_);
        // Without this the label would leave its background to the window, and the hue set in
        // showPage would not reach the captured image.
        label_->setAutoFillBackground(true);
    }
    void showPage(const QString& name, int hue) {
        label_->setText(name);
        QPalette palette = label_->palette();
        palette.setColor(QPalette::Window, QColor::fromHsv(hue, 200, 200));
        label_->setPalette(palette);
    }
    QWidget* widget() { return &window_; }

private:
    QWidget window_;
    QLabel* label_;
};

// Plays the application for the renderer: the callbacks from stage() create windows, move the
// virtual clock and write the log. They capture this, so a FakeApp must stay in place and outlive
// the run.
struct FakeApp {
    std::unique_ptr<StandInWindow> onboarding;
    std::unique_ptr<StandInWindow> settings;
    bool withOnboardingWindow = true;
    std::chrono::milliseconds slept{0};
    std::vector<std::string> log;
    fs::path folder;
    bool quit = false;

    RenderStage stage() {
        RenderStage stage;
        stage.steps = {"welcome", "folders", "ready", "learn"};
        stage.tabs = {"general", "folders", "images", "privacy"};
        stage.presentOnboarding = [this] {
            log.push_back("present");
            if (withOnboardingWindow && !onboarding) onboarding = std::make_unique<StandInWindow>(QSize(780, 660));
        };
        // The callback keeps its own copy of the step names, because the local stage is handed to
        // the caller and gone by the time a step is taken.
        stage.goToStep = [this, steps = stage.steps](qsizetype step) {
            log.push_back("step " + steps[step].toStdString());
            if (onboarding) onboarding->showPage(steps[step], int(step) * 40);
        };
        stage.onboardingContent = [this] { return onboarding ? onboarding->widget() : nullptr; };
        stage.showSettings = [this] {
            log.push_back("settings");
            if (!settings) settings = std::make_unique<StandInWindow>(QSize(700, 480));
        };
        stage.selectTab = [this, tabs = stage.tabs](qsizetype tab) {
            log.push_back("tab " + tabs[tab].toStdString());
            // There is no null check on settings, so showSettings has to come before the first
            // selectTab. Hues start at 200 and rise by 30: tab 2 gives 260 and tab 3 gives 290,
            // the values the first test looks for.
            settings->showPage(tabs[tab], 200 + int(tab) * 30);
        };
        stage.settingsContent = [this] { return settings ? settings->widget() : nullptr; };
        stage.quit = [this] { quit = true; };
        // The coroutine never suspends: it adds the duration, logs it with the number of files
        // present and returns. A log entry therefore shows how many images were saved before that
        // wait.
        stage.sleep = [this](std::chrono::milliseconds duration) -> QCoro::Task<> {
            slept += duration;
            log.push_back("sleep " + std::to_string(duration.count()) + " with " + std::to_string(fileCount()) + " files");
            co_return;
        };
        return stage;
    }

    // A missing folder counts as 0; the error_code overload keeps that case from throwing inside
    // the sleep callback.
    long fileCount() const {
        std::error_code error;
        if (!fs::is_directory(folder, error)) return 0;
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    }

    // As no wait suspends, the script must be finished when the call returns, which isReady()
    // checks. A failed ASSERT here leaves run() but not the calling test.
    void run(const QString& value) {
        auto task = runScreenshotRenderer(stage(), value);
        ASSERT_TRUE(task.isReady());
    }
};

// Directory iteration has no fixed order, so the names are sorted and compared with a sorted
// kFiles.
QStringList filesIn(const fs::path& folder) {
    QStringList names;
    for (const auto& entry : fs::directory_iterator(folder)) names << QString::fromStdString(entry.path().filename());
    names.sort();
    return names;
}

QStringList sorted(QStringList names) {
    names.sort();
    return names;
}

TEST(ScreenshotRenderer, WritesTheTenImagesInOrderAtTheWindowsSizesThenQuits) {
    test::TempDir out;
    FakeApp app;
    app.folder = out.path();
    app.run(QString::fromStdString(out.path().string()));

    EXPECT_TRUE(app.quit);
    // The sum of the logged waits: 700 + 3 x 900 + 3600 + 12600 + 8000 for onboarding is 27600,
    // and 700 + 4 x 500 for the settings adds 2700.
    EXPECT_EQ(app.slept, 30'300ms);
    ASSERT_EQ(filesIn(out.path()), sorted(kFiles));
    // A count that rises between two sleeps places an image after the earlier one: welcome sleeps
    // with 0 files, folders with 1. The learn step is taken twice and gives three images, after
    // the waits of 3600, 12600 and 8000. The 700 after "settings" gives none, as the count stays
    // at 6.
    const std::vector<std::string> expected = {
        "present",           "sleep 700 with 0 files",   "step welcome",          "sleep 900 with 0 files",
        "step folders",      "sleep 900 with 1 files",   "step ready",            "sleep 900 with 2 files",
        "step learn",        "sleep 3600 with 3 files",  "step learn",            "sleep 12600 with 4 files",
        "sleep 8000 with 5 files", "settings",           "sleep 700 with 6 files", "tab general",
        "sleep 500 with 6 files",  "tab folders",        "sleep 500 with 7 files", "tab images",
        "sleep 500 with 8 files",  "tab privacy",        "sleep 500 with 9 files",
    };
    EXPECT_EQ(app.log, expected);
    for (qsizetype i = 0; i < kFiles.size(); ++i) {
        SCOPED_TRACE(kFiles[i].toStdString());
        const QImage image((QString::fromStdString(out.path().string()) + "/" + kFiles[i]));
        const QSize size = i < 6 ? QSize(780, 660) : QSize(700, 480);
        EXPECT_EQ(image.size(), size);
    }
    // The settings images show the tab chosen for them.
    const auto centre = [&](const QString& name) {
        const QImage image(QString::fromStdString(out.path().string()) + "/" + name);
        // A QLabel aligns its text to the left by default, so the middle pixel shows the
        // background hue and not a letter.
        return image.pixel(image.width() / 2, image.height() / 2);
    };
    EXPECT_EQ(centre("settings-images.png"), QColor::fromHsv(260, 200, 200).rgb());
    EXPECT_EQ(centre("settings-privacy.png"), QColor::fromHsv(290, 200, 200).rgb());
}

TEST(ScreenshotRenderer, AFolderWithATrailingSeparatorTakesTheImages) {
    test::TempDir out;
    FakeApp app;
    app.folder = out.path();
    app.run(QString::fromStdString(out.path().string()) + "/");
    EXPECT_EQ(filesIn(out.path()), sorted(kFiles));
}

TEST(ScreenshotRenderer, AFolderThatCannotTakeTheImagesGetsNoneAndTheRunStillQuits) {
    test::TempDir out;
    out.write("a-file", "x");
    fs::create_directory(out.path() / "read-only");
    // Read and execute without write: the folder can still be listed below, but no file can be
    // created in it.
    fs::permissions(out.path() / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
    const char* values[] = {"missing", "a-file", "read-only"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        FakeApp app;
        app.run(QString::fromStdString((out.path() / value).string()));
        EXPECT_TRUE(app.quit);
        // The full total shows that a failed save does not cut the script short.
        EXPECT_EQ(app.slept, 30'300ms);
    }
    EXPECT_FALSE(fs::exists(out.path() / "missing"));
    EXPECT_EQ(test::fileContents(out.path() / "a-file"), "x");
    // Root may write in spite of the permission bits, so the folder is only expected to be empty
    // for other users.
    if (::geteuid() != 0) {
        EXPECT_TRUE(fs::is_empty(out.path() / "read-only"));
    }
}

TEST(ScreenshotRenderer, AWindowWithoutContentIsSkipped) {
    test::TempDir out;
    FakeApp app;
    app.folder = out.path();
    app.withOnboardingWindow = false;
    app.run(QString::fromStdString(out.path().string()));
    EXPECT_EQ(filesIn(out.path()), sorted(kFiles.mid(6)));

    QWidget sizeless;
    sizeless.resize(0, 0);
    const QString path = QString::fromStdString((out.path() / "x.png").string());
    EXPECT_FALSE(captureContent(nullptr, path));
    EXPECT_FALSE(captureContent(&sizeless, path));
    EXPECT_FALSE(fs::exists(out.path() / "x.png"));
}

TEST(ScreenshotRenderer, ACaptureReplacesAFileThatIsThere) {
    test::TempDir out;
    const fs::path target = out.write("shot.png", "old bytes");
    QWidget window;
    window.resize(120, 80);
    // The old bytes are no image, so the size read back below can only come from the new capture.
    ASSERT_TRUE(captureContent(&window, QString::fromStdString(target.string())));
    EXPECT_EQ(QImage(QString::fromStdString(target.string())).size(), QSize(120, 80));
}

}  // namespace
}  // namespace quarn::SelfCheck
