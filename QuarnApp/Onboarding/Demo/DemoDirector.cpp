/*
 * Runs a looping, scripted animation as a chain of coroutines on the event loop. run() waits for
 * its turn, then hands scene after scene to play(), whose steps change the published properties
 * through the setters and wait in pause(). All waits share one timeline, planned_, and all runs
 * share running_ and the waiting_ queue. Cancellation and destruction travel separately: the stop
 * token is checked between steps, while the bool results of the waits tell whether the director
 * still exists. After a co_await, no member may be touched until that result, or alive, has been
 * checked.
 */
#include "QuarnApp/Onboarding/Demo/DemoDirector.hpp"

#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <utility>

#include "QuarnApp/Style/AnimationTransaction.hpp"
#include "QuarnApp/Tasks/Sleep.hpp"

namespace quarn {

namespace {

using std::chrono::milliseconds;

// A free coroutine, so that nothing it uses after suspending belongs to a
// closure that may be gone by then.
QCoro::Task<> sleepOnMonotonicClock(DemoDirector::Clock::time_point deadline, std::stop_token token) {
    // Rounding up keeps the wait from ending before the deadline: 1.2 ms left becomes 2 ms. A
    // deadline already past gives a negative number, raised to 0.
    const auto left = std::chrono::ceil<milliseconds>(deadline - DemoDirector::Clock::now());
    co_await Tasks::sleep(std::max(left, milliseconds(0)), std::move(token));
}

// bounded() excludes its upper end, hence the + 1: for 32 to 58 it is called with 32 and 59.
int drawFromSystem(int low, int high) { return static_cast<int>(QRandomGenerator::system()->bounded(low, high + 1)); }

// Each empty member is filled on its own, so a caller can replace the clock, say, and keep the
// default draw.
DemoDirector::Collaborators withDefaults(DemoDirector::Collaborators c) {
    if (!c.sleepUntil) c.sleepUntil = &sleepOnMonotonicClock;
    if (!c.now) c.now = &DemoDirector::Clock::now;
    if (!c.draw) c.draw = &drawFromSystem;
    return c;
}

// The script's curves.
const AnimationCurve kKeyDown = AnimationCurve::easeOut(0.12);
const AnimationCurve kKeyUp = AnimationCurve::easeIn(0.18);
const AnimationCurve kPanelOpens = AnimationCurve::spring(0.36, 0.78);
const AnimationCurve kChipsCome = AnimationCurve::spring(0.3, 0.7);
const AnimationCurve kRowComes = AnimationCurve::spring(0.34, 0.82);
const AnimationCurve kRowsGo = AnimationCurve::easeOut(0.18);
const AnimationCurve kScopeSwitches = AnimationCurve::spring(0.3, 0.75);
const AnimationCurve kSelectionMoves = AnimationCurve::easeOut(0.16);
const AnimationCurve kPanelCloses = AnimationCurve::easeIn(0.26);

// The script's waits (milliseconds).
constexpr int kKeyHold = 150;
constexpr int kPanelOpening = 420;
constexpr int kAfterTyping = 220;
constexpr int kChipsComing = 260;
constexpr int kPerRow = 85;
constexpr int kRowsHold = 1100;
constexpr int kBeforeSwitch = 1400;
constexpr int kTabHold = 170;
constexpr int kRowsGoing = 200;
constexpr int kAfterSwitch = 220;
constexpr int kSelectionHold = 780;
constexpr int kFirstRowHold = 1300;
constexpr int kPanelClosing = 420;
constexpr int kReducedHold = 5000;
constexpr int kReducedGap = 200;

// The selection walk's positions, in order.
constexpr std::array<qint64, 3> kWalk = {1, 2, 0};

// The length of the character at `i` of `text`: a surrogate pair stays whole.
qsizetype characterLength(const QString& text, qsizetype i) {
    // An emoji outside the basic plane takes two UTF-16 units and gives 2; a high surrogate that
    // ends the text gives 1, so the caller never reads past the end.
    return text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
}

// Sets `field` to `value` and emits `changed` when that changes it.
template <class T, class Signal>
void publish(DemoDirector* director, T& field, const T& value, Signal changed) {
    // The field is written before the signal goes out, so a slot that calls the getter already
    // sees the new value.
    if (field == value) return;
    field = value;
    emit(director->*changed)(value);
}

}  // namespace

DemoDirector::Collaborators DemoDirector::defaults() { return withDefaults({}); }

DemoDirector::DemoDirector(const ReduceMotion* reduceMotion, Collaborators collaborators, QObject* parent)
    : QObject(parent), reduceMotion_(reduceMotion), collaborators_(withDefaults(std::move(collaborators))) {}

// The flag must fall before the handles are resumed: a run that still read it as true would go
// round the loop in waitForTurn() and queue itself again on a dying director.
DemoDirector::~DemoDirector() {
    *alive_ = false;
    // Runs waiting for their turn end now; a playing run ends at its next
    // wake-up (see pause()).
    for (const std::coroutine_handle<> handle : std::exchange(waiting_, {})) handle.resume();
}

void DemoDirector::setIndex(qint64 index) { publish(this, index_, index, &DemoDirector::indexChanged); }
void DemoDirector::setRestartToken(qint64 token) {
    publish(this, restartToken_, token, &DemoDirector::restartTokenChanged);
}
void DemoDirector::setTyped(const QString& typed) { publish(this, typed_, typed, &DemoDirector::typedChanged); }
void DemoDirector::setVisibleRows(qint64 rows) {
    publish(this, visibleRows_, rows, &DemoDirector::visibleRowsChanged);
}
void DemoDirector::setChipsShown(bool shown) { publish(this, chipsShown_, shown, &DemoDirector::chipsShownChanged); }
void DemoDirector::setSelected(qint64 selected) {
    publish(this, selected_, selected, &DemoDirector::selectedChanged);
}
void DemoDirector::setPanelShown(bool shown) { publish(this, panelShown_, shown, &DemoDirector::panelShownChanged); }
void DemoDirector::setKeyPressed(bool pressed) {
    publish(this, keyPressed_, pressed, &DemoDirector::keyPressedChanged);
}
void DemoDirector::setTabPressed(bool pressed) {
    publish(this, tabPressed_, pressed, &DemoDirector::tabPressedChanged);
}
void DemoDirector::setScopeOn(bool on) { publish(this, scopeOn_, on, &DemoDirector::scopeOnChanged); }

qint64 DemoDirector::sceneIndex() const {
    // Clamps on reading, leaving index_ itself as set: with four scenes, 9 gives 3 and -1 gives 0.
    // The table must hold at least one scene, or the upper bound would fall below the lower.
    return std::clamp<qint64>(index_, 0, static_cast<qint64>(scenes().size()) - 1);
}

const DemoScene& DemoDirector::currentScene() const { return scenes()[static_cast<std::size_t>(sceneIndex())]; }

const std::vector<DemoRow>& DemoDirector::rows() const {
    const DemoScene& scene = currentScene();
    return scopeOn_ && scene.afterScopeSwitch ? scene.afterScopeSwitch->rows : scene.rows;
}

const QStringList& DemoDirector::chips() const {
    const DemoScene& scene = currentScene();
    return scopeOn_ && scene.afterScopeSwitch ? scene.afterScopeSwitch->chips : scene.chips;
}

void DemoDirector::jump(qint64 lesson) {
    if (lesson < 0 || lesson >= static_cast<qint64>(scenes().size())) return;
    setIndex(lesson);
    // The token changes even when the lesson is already the current one, a case in which
    // setIndex() emits nothing. It is raised second, so its observers read the new index.
    setRestartToken(restartToken_ + 1);
}

QCoro::Task<bool> DemoDirector::waitForTurn() {
    struct Turn {
        DemoDirector* director;
        bool await_ready() const noexcept { return !director->running_; }
        void await_suspend(std::coroutine_handle<> handle) { director->waiting_.push_back(handle); }
        void await_resume() const noexcept {}
    };
    const auto alive = alive_;
    // A loop, since several runs may be woken together: the first one resumed sets running_ again,
    // and the others find it set and queue up once more. The same happens when a new run() slips
    // in before the queued wake-up.
    while (running_) {
        Turn turn{this};
        co_await turn;
        if (!*alive) co_return false;
    }
    co_return true;
}

void DemoDirector::wakeWaiting() {
    // The list is emptied before resuming, because a resumed run may push itself back onto
    // waiting_ while this loop is going.
    for (const std::coroutine_handle<> handle : std::exchange(waiting_, {})) handle.resume();
}

// The queued call is bound to this object, so it is dropped if the director is destroyed first;
// the destructor then resumes the waiting runs itself.
void DemoDirector::endRun() {
    running_ = false;
    // The waiting runs take their turn from the event loop, not from inside
    // the run that ends.
    if (!waiting_.empty()) QMetaObject::invokeMethod(this, &DemoDirector::wakeWaiting, Qt::QueuedConnection);
}

QCoro::Task<> DemoDirector::run(std::stop_token token) {
    // A copy of the shared pointer lives in the coroutine's frame, so the flag can be read after
    // the director is gone.
    const auto alive = alive_;
    auto turn = waitForTurn();
    if (!co_await turn) co_return;
    // No suspension lies between winning the turn and this line, so no second run can get in
    // between.
    running_ = true;
    const bool reduced = reduceMotion_ && reduceMotion_->isOn();
    planned_ = collaborators_.now();
    while (!token.stop_requested()) {
        // A late wake-up at the end of one scene does not shift the next.
        planned_ = std::max(planned_, collaborators_.now());
        // Remembered for the whole scene: the next index is counted from the scene that played,
        // even if index_ was changed meanwhile. With four scenes, 3 is followed by (3 + 1) % 4 =
        // 0.
        const qint64 playing = sceneIndex();
        auto playingScene = play(scenes()[static_cast<std::size_t>(playing)], reduced, token);
        co_await playingScene;
        // Leaves without endRun(), which would write to the destroyed director.
        if (!*alive) co_return;
        if (token.stop_requested()) break;
        setIndex((playing + 1) % static_cast<qint64>(scenes().size()));
    }
    endRun();
}

// Runs at the start of each scene, outside any animation. keyPressed is not among the fields:
// play() releases the key after its hold even when cancelled, because pause() reports only whether
// the director exists.
void DemoDirector::reset() {
    setTyped(QString());
    setVisibleRows(0);
    setChipsShown(false);
    setSelected(0);
    setPanelShown(false);
    setTabPressed(false);
    setScopeOn(false);
}

// A cancelled wait still returns true, so callers that must stop have to check the token
// themselves.
QCoro::Task<bool> DemoDirector::pause(int milliseconds, std::stop_token token) {
    const auto alive = alive_;
    // The plan moves on from the planned end, not from the current time. Waits of 150 and 420 ms
    // end at 150 and 570; if the first wakes at 160, the second lasts only 410.
    planned_ += std::chrono::milliseconds(milliseconds);
    auto sleeping = collaborators_.sleepUntil(planned_, std::move(token));
    co_await sleeping;
    co_return *alive;
}

QCoro::Task<> DemoDirector::playReduced(const DemoScene& scene, std::stop_token token) {
    setTyped(scene.query);
    // Must come before the next two lines, as chips() and rows() choose their list by scopeOn_.
    setScopeOn(scene.afterScopeSwitch.has_value());
    setChipsShown(!chips().isEmpty());
    setVisibleRows(static_cast<qint64>(rows().size()));
    setPanelShown(true);
    auto holding = pause(kReducedHold, token);
    if (!co_await holding) co_return;
    setPanelShown(false);
    auto gap = pause(kReducedGap, token);
    co_await gap;
}

// The steps up to the typing run even when the token is already cancelled; type() or, for an empty
// query, revealRows() then ends the scene. `scene` is held by reference across every wait, so the
// scene table must not change during a run.
QCoro::Task<> DemoDirector::play(const DemoScene& scene, bool reduced, std::stop_token token) {
    reset();
    if (reduced) {
        auto still = playReduced(scene, token);
        co_await still;
        co_return;
    }
    withAnimation(kKeyDown, [this] { setKeyPressed(true); });
    auto holding = pause(kKeyHold, token);
    if (!co_await holding) co_return;
    withAnimation(kKeyUp, [this] { setKeyPressed(false); });
    withAnimation(kPanelOpens, [this] { setPanelShown(true); });
    auto opening = pause(kPanelOpening, token);
    if (!co_await opening) co_return;
    auto typing = type(scene.query, token);
    if (!co_await typing) co_return;
    auto afterTyping = pause(kAfterTyping, token);
    if (!co_await afterTyping) co_return;
    // A scene without chips skips the wait as well, so its rows start 260 ms sooner.
    if (!scene.chips.isEmpty()) {
        withAnimation(kChipsCome, [this] { setChipsShown(true); });
        auto chipsComing = pause(kChipsComing, token);
        if (!co_await chipsComing) co_return;
    }
    auto revealing = revealRows(static_cast<qint64>(scene.rows.size()), token);
    if (!co_await revealing) co_return;
    // switchScope() ends with its own hold of the rows, so the hold here belongs only to scenes
    // without a switch.
    if (scene.afterScopeSwitch) {
        auto switching = switchScope(*scene.afterScopeSwitch, token);
        if (!co_await switching) co_return;
    } else {
        auto rowsHold = pause(kRowsHold, token);
        if (!co_await rowsHold) co_return;
    }
    auto walking = walkSelection(token);
    if (!co_await walking) co_return;
    withAnimation(kPanelCloses, [this] { setPanelShown(false); });
    auto closing = pause(kPanelClosing, token);
    co_await closing;
}

QCoro::Task<bool> DemoDirector::type(const QString& query, std::stop_token token) {
    for (qsizetype i = 0; i < query.size();) {
        if (token.stop_requested()) co_return false;
        const QString character = query.mid(i, characterLength(query, i));
        i += character.size();
        // Appends to the published text, which relies on reset() having emptied it at the start of
        // the scene.
        setTyped(typed_ + character);
        const int delay = character == u" " ? kSpacePause : collaborators_.draw(kTypingLow, kTypingHigh);
        auto typingPause = pause(delay, token);
        if (!co_await typingPause) co_return false;
    }
    co_return true;
}

QCoro::Task<bool> DemoDirector::revealRows(qint64 count, std::stop_token token) {
    // Checked outside the loop so that a count of 0 also notices a cancellation; the loop
    // therefore starts its own checks at the second row.
    if (token.stop_requested()) co_return false;
    for (qint64 i = 1; i <= count; ++i) {
        if (i > 1 && token.stop_requested()) co_return false;
        withAnimation(kRowComes, [this, i] { setVisibleRows(i); });
        auto rowPause = pause(kPerRow, token);
        if (!co_await rowPause) co_return false;
    }
    co_return true;
}

QCoro::Task<bool> DemoDirector::switchScope(const DemoScene::ScopeSwitch& scopeSwitch, std::stop_token token) {
    auto before = pause(kBeforeSwitch, token);
    if (!co_await before) co_return false;
    if (token.stop_requested()) co_return false;
    withAnimation(kKeyDown, [this] { setTabPressed(true); });
    auto tabHold = pause(kTabHold, token);
    if (!co_await tabHold) co_return false;
    withAnimation(kKeyUp, [this] { setTabPressed(false); });
    // The old rows are hidden before scopeOn changes, because rows() switches to the other list at
    // that moment. Counted from the call, the first new row appears after 1400 + 170 + 200 + 220 =
    // 1990 ms.
    withAnimation(kRowsGo, [this] { setVisibleRows(0); });
    auto rowsGoing = pause(kRowsGoing, token);
    if (!co_await rowsGoing) co_return false;
    withAnimation(kScopeSwitches, [this, &scopeSwitch] {
        setScopeOn(true);
        setChipsShown(!scopeSwitch.chips.isEmpty());
    });
    auto after = pause(kAfterSwitch, token);
    if (!co_await after) co_return false;
    auto revealing = revealRows(static_cast<qint64>(scopeSwitch.rows.size()), token);
    if (!co_await revealing) co_return false;
    auto rowsHold = pause(kRowsHold, token);
    co_return co_await rowsHold;
}

QCoro::Task<bool> DemoDirector::walkSelection(std::stop_token token) {
    for (const qint64 position : kWalk) {
        // rows() follows the scope, so after a switch the new list counts. Three rows take 780 +
        // 780 + 1300 = 2860 ms; with two, position 2 is skipped and the walk takes 2080 ms; with
        // none it ends at once.
        if (position >= static_cast<qint64>(rows().size())) continue;
        if (token.stop_requested()) co_return false;
        withAnimation(kSelectionMoves, [this, position] { setSelected(position); });
        auto hold = pause(position == 0 ? kFirstRowHold : kSelectionHold, token);
        if (!co_await hold) co_return false;
    }
    co_return true;
}

}  // namespace quarn
