// DemoDirector: plays the demo's lessons (DemoScene::all()) in a loop and
// publishes the state of the mock search panel for SearchDemoStage and
// LearnStep.
//
// run() plays scene after scene from `index` until its token is cancelled.
// Each scene starts with a reset, then follows the script: the hot key is
// pressed and released, the panel springs open, the query is typed, chips and
// rows come in (in the code lesson the scope switches to code), the selection
// walks over rows 1, 2 and 0, and the panel closes. While ReduceMotion is on
// (read once per run) each scene is instead shown finished and still for 5 s.
//
// Animated steps set their properties inside withAnimation() with the step's
// curve (AnimationTransaction): observers read currentAnimation() in their
// change slots. All of a step's changes land in one turn of the event loop.
//
// Invariants:
//  1. Waits end at their planned times: each is planned from the previous
//     planned end, so late wake-ups do not add up over a scene.
//  2. A cancelled run stops at its next check (before a scene, before each
//     typed character, before the first and between rows of a reveal, after
//     the hold before the scope switch, before each selection step); the
//     steps before that check still land, and `index` is left as it is.
//  3. At most one run plays at a time: a run started while another is still
//     returning begins only after that one has returned, so none of the old
//     run's writes lands after the new run's reset.
//  4. The director may be destroyed while a run waits: the run then ends at
//     its next wake-up without touching it.
//
// Outside the director only the learn step writes, and only `index` and
// `restartToken` (see jump()).
//
// Thread safety: main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QPointer>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <stop_token>
#include <vector>

#include "Platform/ReduceMotion/ReduceMotion.hpp"
#include "QuarnApp/Onboarding/Demo/OnboardingDemo.hpp"

namespace quarn {

class DemoDirector : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 index READ index WRITE setIndex NOTIFY indexChanged)
    Q_PROPERTY(QString typed READ typed WRITE setTyped NOTIFY typedChanged)
    Q_PROPERTY(qint64 visibleRows READ visibleRows WRITE setVisibleRows NOTIFY visibleRowsChanged)
    Q_PROPERTY(bool chipsShown READ chipsShown WRITE setChipsShown NOTIFY chipsShownChanged)
    Q_PROPERTY(qint64 selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(bool panelShown READ panelShown WRITE setPanelShown NOTIFY panelShownChanged)
    Q_PROPERTY(bool keyPressed READ keyPressed WRITE setKeyPressed NOTIFY keyPressedChanged)
    Q_PROPERTY(bool tabPressed READ tabPressed WRITE setTabPressed NOTIFY tabPressedChanged)
    Q_PROPERTY(bool scopeOn READ scopeOn WRITE setScopeOn NOTIFY scopeOnChanged)
    Q_PROPERTY(qint64 restartToken READ restartToken WRITE setRestartToken NOTIFY restartTokenChanged)

public:
    using Clock = std::chrono::steady_clock;
    // Waits until `deadline`, or less once `token` is cancelled.
    using SleepUntil = std::function<QCoro::Task<>(Clock::time_point deadline, std::stop_token token)>;
    using Now = std::function<Clock::time_point()>;
    // A whole number drawn uniformly from `low` to `high`, both included.
    using Draw = std::function<int(int low, int high)>;

    // The director's collaborators; an empty one takes its default.
    struct Collaborators {
        SleepUntil sleepUntil;  // Default: Tasks::sleep on the monotonic clock, precise timers.
        Now now;                // Default: the monotonic clock.
        Draw draw;              // Default: the system's random source.
    };

    // The default collaborators, for callers that wrap them.
    [[nodiscard]] static Collaborators defaults();

    // Shortest and longest pause after a typed character other than a space,
    // and the pause after a space (milliseconds).
    static constexpr int kTypingLow = 32;
    static constexpr int kTypingHigh = 58;
    static constexpr int kSpacePause = 90;

    // `reduceMotion` may be null (motion allowed); when given it must outlive
    // the director.
    explicit DemoDirector(const ReduceMotion* reduceMotion, Collaborators collaborators = {},
                          QObject* parent = nullptr);
    ~DemoDirector() override;

    [[nodiscard]] qint64 index() const { return index_; }
    [[nodiscard]] const QString& typed() const { return typed_; }
    [[nodiscard]] qint64 visibleRows() const { return visibleRows_; }
    [[nodiscard]] bool chipsShown() const { return chipsShown_; }
    [[nodiscard]] qint64 selected() const { return selected_; }
    [[nodiscard]] bool panelShown() const { return panelShown_; }
    [[nodiscard]] bool keyPressed() const { return keyPressed_; }
    [[nodiscard]] bool tabPressed() const { return tabPressed_; }
    [[nodiscard]] bool scopeOn() const { return scopeOn_; }
    [[nodiscard]] qint64 restartToken() const { return restartToken_; }

    // Each setter emits its change signal when it changes the value. Only the
    // script and tests that pose the stage set the properties other than
    // `index` and `restartToken`.
    void setIndex(qint64 index);
    void setRestartToken(qint64 token);
    void setTyped(const QString& typed);
    void setVisibleRows(qint64 visibleRows);
    void setChipsShown(bool chipsShown);
    void setSelected(qint64 selected);
    void setPanelShown(bool panelShown);
    void setKeyPressed(bool keyPressed);
    void setTabPressed(bool tabPressed);
    void setScopeOn(bool scopeOn);

    [[nodiscard]] const std::vector<DemoScene>& scenes() const { return DemoScene::all(); }
    // The scene at `index`, or the last one when `index` is past the table
    // (the first when it is below zero).
    [[nodiscard]] const DemoScene& currentScene() const;
    // The current scene's rows and chips; its switch's while `scopeOn` is
    // true and it has one.
    [[nodiscard]] const std::vector<DemoRow>& rows() const;
    [[nodiscard]] const QStringList& chips() const;

    // Jumps to lesson `lesson`: sets `index`, then adds one to
    // `restartToken`. Does nothing when `lesson` is outside the table.
    void jump(qint64 lesson);

    // Plays the lessons from `index` in a loop; returns only once `token` is
    // cancelled (or the director is gone). Begins after any earlier run has
    // returned.
    [[nodiscard]] QCoro::Task<> run(std::stop_token token);

    // Whether a run is playing now.
    [[nodiscard]] bool isRunning() const { return running_; }

signals:
    void indexChanged(qint64 index);
    void typedChanged(const QString& typed);
    void visibleRowsChanged(qint64 visibleRows);
    void chipsShownChanged(bool chipsShown);
    void selectedChanged(qint64 selected);
    void panelShownChanged(bool panelShown);
    void keyPressedChanged(bool keyPressed);
    void tabPressedChanged(bool tabPressed);
    void scopeOnChanged(bool scopeOn);
    void restartTokenChanged(qint64 restartToken);

private:
    // Plays one scene; returns at the end or at a cancellation check.
    QCoro::Task<> play(const DemoScene& scene, bool reduced, std::stop_token token);
    QCoro::Task<> playReduced(const DemoScene& scene, std::stop_token token);
    // The steps of the animated form. Each gives whether the scene goes on:
    // false when it stopped at a cancellation check or the director is gone.
    QCoro::Task<bool> type(const QString& query, std::stop_token token);
    QCoro::Task<bool> revealRows(qint64 count, std::stop_token token);
    QCoro::Task<bool> switchScope(const DemoScene::ScopeSwitch& scopeSwitch, std::stop_token token);
    QCoro::Task<bool> walkSelection(std::stop_token token);
    // Waits `milliseconds` past the previous planned end; a cancellation
    // only ends it early. True while the director still exists.
    QCoro::Task<bool> pause(int milliseconds, std::stop_token token);
    // Suspends until no other run plays. True while the director still exists.
    QCoro::Task<bool> waitForTurn();
    void endRun();
    void wakeWaiting();
    [[nodiscard]] qint64 sceneIndex() const;

    void reset();

    // Constant after construction.
    QPointer<const ReduceMotion> reduceMotion_;
    Collaborators collaborators_;
    // Shared with the runs, which outlive the director when it is destroyed
    // while they wait: false from the start of the destructor.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    qint64 index_ = 0;
    QString typed_;
    qint64 visibleRows_ = 0;
    bool chipsShown_ = false;
    qint64 selected_ = 0;
    bool panelShown_ = false;
    bool keyPressed_ = false;
    bool tabPressed_ = false;
    bool scopeOn_ = false;
    qint64 restartToken_ = 0;

    bool running_ = false;
    Clock::time_point planned_{};                   // the planned end of the last wait
    std::vector<std::coroutine_handle<>> waiting_;  // runs waiting for their turn
};

}  // namespace quarn
