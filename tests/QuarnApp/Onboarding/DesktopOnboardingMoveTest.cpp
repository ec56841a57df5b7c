// The setup window under a real window manager, driven by XTest pointer
// events (xdotool): a click stays a click, and a drag moves the window once.
//
// Symptom this guards against: a plain click on a folder row or the
// background handed the pointer to the window manager, which then moved the
// window with the pointer until the next click, and swallowed that click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QWindow>
#include <algorithm>

#include "OnboardingFixture.hpp"
#include "QuarnApp/Onboarding/FolderRow.hpp"
#include "QuarnApp/Onboarding/OnboardingController.hpp"
#include "QuarnApp/Onboarding/OnboardingView.hpp"
#include "desktop/DesktopSession.hpp"

namespace quarn {
namespace {

using Step = OnboardingModel::Step;

// Long enough for a loaded machine, short enough that a click lost to a
// window manager's move fails the test in reasonable time.
constexpr int kBound = 30'000;

// xdotool's output; empty when it failed.
QString xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    const bool ran = tool.waitForFinished(kBound) && tool.exitCode() == 0;
    EXPECT_TRUE(ran) << arguments.join(' ').toStdString();
    return ran ? QString::fromUtf8(tool.readAllStandardOutput()) : QString();
}

void pointerTo(QPoint at) {
    xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
}

// The pointer events the window's surface receives, as they arrive.
class PointerLog : public QObject {
public:
    explicit PointerLog(QWindow* window) { window->installEventFilter(this); }

    int presses = 0;
    int releases = 0;
    std::optional<QPointF> lastMove;  // global position of the latest move

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress: ++presses; break;
            case QEvent::MouseButtonRelease: ++releases; break;
            case QEvent::MouseMove: lastMove = static_cast<QMouseEvent*>(event)->globalPosition(); break;
            default: break;
        }
        return false;
    }
};

class DesktopOnboardingWindow : public ::testing::Test, public test::OnboardingFixture {
protected:
    void SetUp() override {
        QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
        manager_.emplace();
        ASSERT_TRUE(manager_->running());
        offers = {{folder("Documents"), true}, {folder("Pictures"), false}};
        make();
        controller_ = std::make_unique<OnboardingController>(std::move(model));
        controller_->model().go(Step::folders);
        controller_->show();
        window_ = controller_->window();
        ASSERT_TRUE(test::waitUntil([&] { return window_->windowHandle()->isExposed(); }, kBound));
        log_.emplace(window_->windowHandle());
        // The window manager placed the window before it showed it.
        start_ = origin();
    }
    void TearDown() override {
        log_.reset();
        controller_.reset();
        manager_.reset();
    }

    // Where the X server has the window's top left corner now.
    [[nodiscard]] QPoint origin() const {
        const QString shell = xdotool({"getwindowgeometry", "--shell", QString::number(window_->winId())});
        QPoint at;
        for (const QString& line : shell.split('\n')) {
            if (line.startsWith("X=")) at.setX(line.mid(2).toInt());
            if (line.startsWith("Y=")) at.setY(line.mid(2).toInt());
        }
        return at;
    }
    // `local` of `widget` on the screen, from where the X server has the window.
    [[nodiscard]] QPoint onScreen(const QWidget* widget, QPoint local) const {
        return origin() + widget->mapTo(window_, local);
    }
    // A point of the setup window's background: the left margin beside the
    // folder list, where no control lies.
    [[nodiscard]] QPoint background() const {
        const FolderRow* first = rows().front();
        const QPoint inWindow = first->mapTo(window_, QPoint(0, first->height() / 2));
        return origin() + QPoint(inWindow.x() / 2, inWindow.y());
    }
    [[nodiscard]] std::vector<FolderRow*> rows() const {
        std::vector<FolderRow*> found;
        for (FolderRow* row : controller_->view()->page(Step::folders)->findChildren<FolderRow*>()) found.push_back(row);
        std::sort(found.begin(), found.end(), [](FolderRow* a, FolderRow* b) { return a->y() < b->y(); });
        return found;
    }
    [[nodiscard]] QPoint centreOf(int row) const {
        const FolderRow* widget = rows().at(std::size_t(row));
        return onScreen(widget, widget->rect().center());
    }
    [[nodiscard]] bool selected(int row) const { return controller_->model().folders().at(std::size_t(row)).isSelected; }

    // Clicks `at`, and waits until the window has seen the release.
    void click(QPoint at) {
        const int releases = log_->releases;
        pointerTo(at);
        xdotool({"click", "1"});
        EXPECT_TRUE(test::waitUntil([&] { return log_->releases > releases; }, kBound)) << "the click was lost";
    }

    std::optional<test::WindowManager> manager_;
    std::unique_ptr<OnboardingController> controller_;
    QWidget* window_ = nullptr;
    std::optional<PointerLog> log_;
    QPoint start_;
};

struct ClickCase {
    const char* name;
    bool onRow;  // else on the background
};

class DesktopOnboardingClick : public DesktopOnboardingWindow, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(DesktopOnboardingClick, LeavesTheWindowWhereItWasAndTheNextClickReachesItsTarget) {
    const ClickCase& row = GetParam();
    click(row.onRow ? centreOf(0) : background());
    EXPECT_EQ(selected(0), !row.onRow);
    // In the fault, the window manager's move caught this click.
    click(centreOf(1));
    EXPECT_TRUE(test::waitUntil([&] { return selected(1); }, kBound));
    EXPECT_EQ(origin(), start_);
}

INSTANTIATE_TEST_SUITE_P(Presses, DesktopOnboardingClick,
                         ::testing::Values(ClickCase{"background", false}, ClickCase{"folderRow", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopOnboardingWindow, ADragMovesTheWindowOnceAndTheNextClickReachesItsTarget) {
    constexpr int kTravel = 60;
    constexpr int kStep = 4;
    const QPoint from = background();
    pointerTo(from);
    xdotool({"mousedown", "1"});
    ASSERT_TRUE(test::waitUntil([&] { return log_->presses == 1; }, kBound));
    // Step by step, each step seen by the window, until the window manager
    // holds the pointer: from then on the window follows it.
    bool handedOver = false;
    for (int travelled = kStep; travelled <= kTravel; travelled += kStep) {
        xdotool({"mousemove_relative", "--sync", QString::number(kStep), "0"});
        if (handedOver) continue;
        const QPointF at(from.x() + travelled, from.y());
        ASSERT_TRUE(test::waitUntil([&] { return log_->lastMove == at || origin() != start_; }, kBound))
            << "the window saw no move to " << travelled << " px";
        handedOver = origin() != start_;
    }
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(handedOver) << "the window never moved";
    ASSERT_TRUE(log_->lastMove);
    // The manager moves the window by the pointer's travel from where it
    // took the move over, the last place the window saw it.
    const int expected = from.x() + kTravel - int(log_->lastMove->x());
    EXPECT_GE(expected, kTravel - 2 * QApplication::startDragDistance() - kStep);
    QPoint moved;
    EXPECT_TRUE(test::waitUntil([&] { return (moved = origin()) == start_ + QPoint(expected, 0); }, kBound))
        << "at " << moved.x() << "," << moved.y() << ", expected " << start_.x() + expected << "," << start_.y();
    EXPECT_FALSE(selected(1));
    click(centreOf(1));
    EXPECT_TRUE(test::waitUntil([&] { return selected(1); }, kBound));
    EXPECT_EQ(origin(), moved);
}

}  // namespace
}  // namespace quarn
