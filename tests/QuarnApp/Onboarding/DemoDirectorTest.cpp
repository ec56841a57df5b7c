/*
 * Plays a looping demo of five scripted scenes on a virtual clock and checks when each property is
 * written, with which value and animation curve. A test starts a run with its own stop token,
 * advances the timeline to play the script, and reads the recorded changes. Cancelling ends a run
 * at its next check, and settling the timeline lets it get there. A run started meanwhile waits
 * for the earlier one to return. With reduced motion each scene appears finished at once and is
 * held still.
 */
#include "QuarnApp/Onboarding/Demo/DemoDirector.hpp"

#include <gtest/gtest.h>

#include "DirectorRecorder.hpp"
#include "VirtualTimeline.hpp"
#include "desktop/FakeReduceMotion.hpp"

namespace quarn {
namespace {

using test::DirectorChange;
using test::VirtualTimeline;
using Curve = std::optional<AnimationCurve>;

// A director on a virtual timeline, its recorded changes, and runs that the
// test starts and cancels.
class DemoDirectorTest : public testing::Test {
protected:
    // The director takes the motion setting and the timeline, and the recorder takes the director,
    // so these members must be declared in this order.
    DemoDirectorTest() : director_(&reduceMotion_, timeline_.collaborators()), recorder_(director_, timeline_) {}

    // Runs use the director and their flags until they return, so they are stopped and settled
    // here, before the members are destroyed.
    ~DemoDirectorTest() override {
        for (std::stop_source& run : runs_) run.request_stop();
        VirtualTimeline::settle();
    }

    // Starts a run at the current time and gives its index among the runs.
    std::size_t start() {
        runs_.emplace_back();
        // The run keeps a reference to its flag. On the heap the flag stays put when the vector
        // grows.
        done_.push_back(std::make_unique<bool>(false));
        // The run goes on after this call; its end shows only through the flag.
        static_cast<void>(test::runMarking(director_, runs_.back().get_token(), *done_.back()));
        return runs_.size() - 1;
    }
    // Only asks the run to stop. Let the timeline settle before expecting returned() to be true.
    void cancel(std::size_t run) { runs_[run].request_stop(); }
    bool returned(std::size_t run) const { return *done_[run]; }

    // The time of the first change of `property` to `value` at or after `from`.
    long long timeOf(const QString& property, const QVariant& value, long long from = 0) const {
        for (const DirectorChange& change : recorder_.changes())
            if (change.ms >= from && change.property == property && change.value == value) return change.ms;
        // No change is recorded at a negative time, so -1 fails a comparison with an expected
        // time.
        return -1;
    }

    test::FakeReduceMotion reduceMotion_;
    VirtualTimeline timeline_;
    DemoDirector director_;
    test::DirectorRecorder recorder_;
    std::vector<std::stop_source> runs_;
    std::vector<std::unique_ptr<bool>> done_;
};

TEST_F(DemoDirectorTest, EachSceneTakesTheTimeOfItsScript) {
    // Milliseconds per scene, played back to back: scene 2 ends at 6775 + 6415 = 13190.
    const long long totals[] = {6775, 6415, 6280, 8170, 7080};
    long long begin = 0;
    start();
    for (qint64 scene = 0; scene < 5; ++scene) {
        SCOPED_TRACE(scene);
        // Checked one millisecond early and then on time, so a scene that is too short fails as
        // well as one that is too long.
        timeline_.advanceTo(begin + totals[scene] - 1);
        EXPECT_EQ(director_.index(), scene);
        timeline_.advanceTo(begin + totals[scene]);
        EXPECT_EQ(director_.index(), (scene + 1) % 5);
        EXPECT_EQ(timeOf("index", QVariant::fromValue<qint64>((scene + 1) % 5), begin), begin + totals[scene]);
        begin += totals[scene];
    }
    // After scene 5 the loop plays scene 1 again.
    timeline_.advanceBy(600);
    // The first character comes 570 ms into a scene and the second 45 ms later, at 615, so at 600
    // there is one.
    EXPECT_EQ(director_.typed(), "t");
}

// Scene 4 in full, but for the typed characters (checked on their own): the
// curves and times of every step, and the rows and chips it derives.
TEST_F(DemoDirectorTest, TheCodeLessonFollowsItsScriptStepByStep) {
    using AC = AnimationCurve;
    director_.setIndex(3);
    // Drops the change of index just made, so the record starts with the run.
    recorder_.clear();
    // Filled inside the signal handler, because rows and chips must already have switched when
    // scopeOn is announced. Reading them after the run would miss a late switch.
    std::vector<std::pair<std::size_t, QStringList>> derivedAtScope;
    QObject::connect(&director_, &DemoDirector::scopeOnChanged, &director_, [&] {
        derivedAtScope.emplace_back(director_.rows().size(), director_.chips());
    });
    // The handler runs on the press at 2945 and on the release at 3115. Both precede the scope at
    // 3315, so the value left is the one from before the switch.
    std::size_t rowsBeforeScope = 0;
    QObject::connect(&director_, &DemoDirector::tabPressedChanged, &director_,
                     [&] { rowsBeforeScope = director_.rows().size(); });
    start();
    timeline_.advanceTo(8170);
    // An empty curve means that the value is set without animation.
    struct Step {
        long long ms;
        const char* property;
        QVariant value;
        Curve curve;
    };
    const auto i = [](qint64 v) { return QVariant::fromValue(v); };
    // The times add up from the script. Twelve characters from 570 take 90 + 11 * 45 = 585 ms, so
    // typing ends at 1155; the first row follows 220 ms later at 1375, and the next after another
    // 85 at 1460. Changing one wait moves every later row of this table.
    const Step script[] = {
        {0, "keyPressed", true, AC::easeOut(0.12)},
        {150, "keyPressed", false, AC::easeIn(0.18)},
        {150, "panelShown", true, AC::spring(0.36, 0.78)},
        {1375, "visibleRows", i(1), AC::spring(0.34, 0.82)},
        {1460, "visibleRows", i(2), AC::spring(0.34, 0.82)},
        {2945, "tabPressed", true, AC::easeOut(0.12)},
        {3115, "tabPressed", false, AC::easeIn(0.18)},
        {3115, "visibleRows", i(0), AC::easeOut(0.18)},
        {3315, "scopeOn", true, AC::spring(0.3, 0.75)},
        {3315, "chipsShown", true, AC::spring(0.3, 0.75)},
        {3535, "visibleRows", i(1), AC::spring(0.34, 0.82)},
        {3620, "visibleRows", i(2), AC::spring(0.34, 0.82)},
        {3705, "visibleRows", i(3), AC::spring(0.34, 0.82)},
        {4890, "selected", i(1), AC::easeOut(0.16)},
        {5670, "selected", i(2), AC::easeOut(0.16)},
        {6450, "selected", i(0), AC::easeOut(0.16)},
        {7750, "panelShown", false, AC::easeIn(0.26)},
        {8170, "index", i(4), std::nullopt},
    };
    // Up to the end of the scene, where index moves on.
    std::vector<DirectorChange> untyped;
    // The change of index is added before the loop stops, as it is the script's last step.
    // Anything after it belongs to the next scene.
    for (const DirectorChange& change : recorder_.changes()) {
        if (change.property != "typed") untyped.push_back(change);
        if (change.property == "index") break;
    }
    // Has to stop the test on a mismatch, since the loop below indexes `script` by the recorded
    // changes.
    ASSERT_EQ(untyped.size(), std::size(script));
    for (std::size_t n = 0; n < untyped.size(); ++n) {
        SCOPED_TRACE(script[n].property + std::string(" at ") + std::to_string(script[n].ms));
        EXPECT_EQ(untyped[n].ms, script[n].ms);
        EXPECT_EQ(untyped[n].property, script[n].property);
        EXPECT_EQ(untyped[n].value, script[n].value);
        EXPECT_EQ(untyped[n].curve, script[n].curve);
    }
    // The typing: one character at a time, without animation, from 570 ms.
    std::vector<DirectorChange> typed = recorder_.of("typed");
    // Writes to typed from 8170 on come from the scene that follows.
    std::erase_if(typed, [](const DirectorChange& change) { return change.ms >= 8170; });
    ASSERT_EQ(typed.size(), 12u);
    long long at = 570;
    // The wait depends on the character just typed. The space is the seventh, at 570 + 6 * 45 =
    // 840, so the eighth comes at 930 instead of 885.
    for (std::size_t n = 0; n < typed.size(); ++n) {
        EXPECT_EQ(typed[n].ms, at);
        EXPECT_EQ(typed[n].value.toString(), QString("streak sheet").left(static_cast<qsizetype>(n) + 1));
        EXPECT_FALSE(typed[n].curve);
        at += typed[n].value.toString().endsWith(' ') ? 90 : 45;
    }
    // rows and chips switch lists at the moment the scope goes on.
    EXPECT_EQ(rowsBeforeScope, 2u);
    ASSERT_FALSE(derivedAtScope.empty());
    // Three rows already, against two just before: the list is the one for the scope, not the old
    // one.
    EXPECT_EQ(derivedAtScope[0].first, 3u);
    EXPECT_EQ(derivedAtScope[0].second, QStringList{"code"});
}

TEST_F(DemoDirectorTest, ChipsComeAfterTypingWhenTheSceneHasThem) {
    director_.setIndex(4);
    start();
    timeline_.advanceTo(7080);
    // "invoice type:pdf in:downloads": 2 spaces, 27 other characters.
    const long long typingEnds = 570 + 2 * 90 + 27 * 45;
    // Typing ends at 570 + 180 + 1215 = 1965, so the chips come at 2185 and the first row at 2445.
    // In a scene without chips the first row would take the place at 220 ms.
    EXPECT_EQ(timeOf("chipsShown", true), typingEnds + 220);
    EXPECT_EQ(recorder_.of("chipsShown").front().curve, AnimationCurve::spring(0.3, 0.7));
    EXPECT_EQ(timeOf("visibleRows", QVariant::fromValue<qint64>(1)), typingEnds + 220 + 260);
}

TEST_F(DemoDirectorTest, ReducedMotionShowsEachSceneFinishedAndStill) {
    // Set before the start, because a run picks its form when it begins.
    reduceMotion_.setOn(true);
    start();
    struct Finished {
        qint64 rows;
        bool chipsShown;
        bool scopeOn;
    };
    // One entry per scene, in order. The fourth has both scope and chips, the fifth chips alone.
    const Finished finished[] = {{3, false, false}, {3, false, false}, {3, false, false}, {3, true, true},
                                 {3, true, false}};
    for (qint64 scene = 0; scene < 5; ++scene) {
        SCOPED_TRACE(scene);
        // A reduced scene lasts 5200 ms: the panel shows for 5000 and is hidden for the last 200.
        // The third therefore begins at 10400.
        const long long begin = scene * 5200;
        timeline_.advanceTo(begin);
        EXPECT_EQ(director_.index(), scene);
        EXPECT_EQ(director_.typed(), DemoScene::all()[static_cast<std::size_t>(scene)].query);
        EXPECT_EQ(director_.visibleRows(), finished[scene].rows);
        EXPECT_EQ(director_.chipsShown(), finished[scene].chipsShown);
        EXPECT_EQ(director_.scopeOn(), finished[scene].scopeOn);
        EXPECT_EQ(director_.selected(), 0);
        EXPECT_TRUE(director_.panelShown());
        EXPECT_FALSE(director_.keyPressed());
        timeline_.advanceTo(begin + 4999);
        EXPECT_TRUE(director_.panelShown());
        timeline_.advanceTo(begin + 5000);
        EXPECT_FALSE(director_.panelShown());
    }
    EXPECT_EQ(director_.chips(), QStringList({"pdf", "in downloads"}));
    // Stillness means that no recorded change carries a curve, from the first scene to the last.
    for (const DirectorChange& change : recorder_.changes()) EXPECT_FALSE(change.curve) << change.property.toStdString();
    timeline_.advanceTo(5 * 5200);
    EXPECT_EQ(director_.index(), 0);
}

TEST_F(DemoDirectorTest, ReduceMotionSwitchedMidLessonKeepsTheRunsForm) {
    start();
    timeline_.advanceTo(1000);
    reduceMotion_.setOn(true);
    // The scene still ends at the animated 6775; the reduced form would have ended it at 5200.
    timeline_.advanceTo(6775);
    EXPECT_EQ(director_.index(), 1);
    // The second scene's first character is due after 570 ms and its next after 615.
    timeline_.advanceBy(600);
    EXPECT_EQ(director_.typed(), "d") << "the animated form goes on";
    // The next start takes the new form.
    cancel(0);
    start();
    // The cancelled run left the index at 1, so the new one plays that scene, now with the whole
    // query at once.
    timeline_.advanceBy(1);
    EXPECT_EQ(director_.typed(), "dog with a backpack");
}

TEST(DemoDirectorTyping, SpacesWaitNinetyAndOtherCharactersTheDrawnDelay) {
    VirtualTimeline timeline;
    std::vector<std::pair<int, int>> asked;
    // Raised before use, so the draws run 32, 33 and so on, going back to 32 after 58.
    // Neighbouring delays differ, so a delay applied to the wrong character shows.
    int next = 31;
    DemoDirector::Collaborators collaborators = timeline.collaborators(std::nullopt);
    std::vector<int> drawn;
    collaborators.draw = [&](int low, int high) {
        asked.emplace_back(low, high);
        next = next == 58 ? 32 : next + 1;
        drawn.push_back(next);
        return next;
    };
    // Without a motion setting the animated form plays. The draw callback refers to locals
    // declared above, which outlive the director.
    DemoDirector director(nullptr, collaborators);
    test::DirectorRecorder recorder(director, timeline);
    std::stop_source run;
    bool done = false;
    static_cast<void>(test::runMarking(director, run.get_token(), done));
    timeline.advanceTo(2500);
    const std::vector<DirectorChange> typed = recorder.of("typed");
    const QString query = "the lease for my apartment";
    ASSERT_EQ(typed.size(), static_cast<std::size_t>(query.size()));
    EXPECT_EQ(query.count(' '), 4);
    // 26 characters less 4 spaces: a space must not use up a draw.
    ASSERT_EQ(drawn.size(), 22u);
    std::size_t draws = 0;
    // 26 characters have 25 gaps. The 22nd draw is the wait after the last character, which no
    // further typing follows.
    for (std::size_t n = 0; n + 1 < typed.size(); ++n) {
        const bool space = query.at(static_cast<qsizetype>(n)) == ' ';
        EXPECT_EQ(typed[n + 1].ms - typed[n].ms, space ? 90 : drawn[draws++]) << "after character " << n;
    }
    for (const auto& range : asked) EXPECT_EQ(range, std::make_pair(32, 58));
    // The run refers to `done` and to the director, so it must return before they go out of scope.
    run.request_stop();
    VirtualTimeline::settle();
    EXPECT_TRUE(done);
}

TEST(DemoDirectorTyping, TheSystemSourceDrawsEveryDelayInRange) {
    // The default source: only the drawn range is observable.
    VirtualTimeline timeline;
    DemoDirector director(nullptr, timeline.collaborators(std::nullopt));
    test::DirectorRecorder recorder(director, timeline);
    std::stop_source run;
    bool done = false;
    static_cast<void>(test::runMarking(director, run.get_token(), done));
    // Late enough for the slowest typing, 570 + 4 * 90 + 22 * 58 = 2206, and too early for the
    // next scene: even the fastest typing ends at 1634, with 4855 ms of the scene still to come.
    // So exactly one query has been typed.
    timeline.advanceTo(6000);
    const std::vector<DirectorChange> typed = recorder.of("typed");
    ASSERT_EQ(typed.size(), 26u);
    for (std::size_t n = 0; n + 1 < typed.size(); ++n) {
        const long long gap = typed[n + 1].ms - typed[n].ms;
        if (typed[n].value.toString().endsWith(' ')) EXPECT_EQ(gap, 90);
        else EXPECT_TRUE(gap >= 32 && gap <= 58) << gap;
    }
    run.request_stop();
    VirtualTimeline::settle();
    EXPECT_TRUE(done);
}

// Cancelling during the wait before each check: the run goes on to that
// check and returns there, index untouched, the steps between applied.
struct Checkpoint {
    const char* name;
    // Counted from zero, so 3 is the scene called 4 in the comments.
    qint64 scene;
    long long cancelAt;  // ms into the scene, during a wait
    bool reduced;
    // This and the fields below give the state expected once the run has returned.
    QString typed;
    qint64 visibleRows;
    qint64 selected;
    bool panelShown;
    bool scopeOn;
    bool tabPressed;
};

// GoogleTest finds this through the parameter's namespace and prints the row's name in place of
// its raw bytes.
void PrintTo(const Checkpoint& checkpoint, std::ostream* out) { *out << checkpoint.name; }

// Adds a parameter to the fixture, so one test body runs for each row of the table below.
class DemoDirectorCancelTest : public DemoDirectorTest, public testing::WithParamInterface<Checkpoint> {};

TEST_P(DemoDirectorCancelTest, StopsAtTheNextCheck) {
    const Checkpoint& c = GetParam();
    reduceMotion_.setOn(c.reduced);
    director_.setIndex(c.scene);
    const std::size_t run = start();
    timeline_.advanceTo(c.cancelAt);
    cancel(run);
    // The clock does not move here, so the cancel itself has to cut the wait short. The steps due
    // at the end of that wait are still applied: cancelled at 100, during the key hold, the run
    // releases the key and opens the panel before it returns.
    VirtualTimeline::settle();
    EXPECT_TRUE(returned(run));
    EXPECT_FALSE(director_.isRunning());
    // A returned run leaves no wait behind on the timeline.
    EXPECT_EQ(timeline_.sleepers(), 0u);
    EXPECT_EQ(director_.index(), c.scene);
    EXPECT_EQ(director_.typed(), c.typed);
    EXPECT_EQ(director_.visibleRows(), c.visibleRows);
    EXPECT_EQ(director_.selected(), c.selected);
    EXPECT_EQ(director_.panelShown(), c.panelShown);
    EXPECT_EQ(director_.scopeOn(), c.scopeOn);
    EXPECT_EQ(director_.tabPressed(), c.tabPressed);
    // Holds for every row, also when the cancel comes while the key is down, so it needs no field.
    EXPECT_FALSE(director_.keyPressed());
}

const QString kLease = "the lease for my apartment";
// Scene 1: typing 570..1920, rows 2140..2395, selection 3495, 4275, 5055,
// panel closes 6355. Scene 4: the hold before the switch 1545..2945.
INSTANTIATE_TEST_SUITE_P(
    Checkpoints, DemoDirectorCancelTest,
    testing::Values(Checkpoint{"duringTheKeyHold", 0, 100, false, "", 0, 0, true, false, false},
                    Checkpoint{"beforeATypedCharacter", 0, 600, false, "t", 0, 0, true, false, false},
                    Checkpoint{"beforeTheFirstRow", 0, 2000, false, kLease, 0, 0, true, false, false},
                    Checkpoint{"betweenRows", 0, 2180, false, kLease, 1, 0, true, false, false},
                    Checkpoint{"afterTheHoldBeforeTheSwitch", 3, 2000, false, "streak sheet", 2, 0, true, false,
                               false},
                    Checkpoint{"duringTheTabHold", 3, 3000, false, "streak sheet", 0, 0, true, true, false},
                    Checkpoint{"beforeTheFirstSelectionStep", 0, 3000, false, kLease, 3, 0, true, false, false},
                    Checkpoint{"beforeTheSecondSelectionStep", 0, 4000, false, kLease, 3, 1, true, false, false},
                    Checkpoint{"beforeTheLastSelectionStep", 0, 5000, false, kLease, 3, 2, true, false, false},
                    Checkpoint{"beforeTheNextScene", 0, 6500, false, kLease, 3, 0, false, false, false},
                    Checkpoint{"duringAReducedHold", 3, 1000, true, "streak sheet", 3, 0, false, true, false}),
    [](const testing::TestParamInfo<Checkpoint>& info) { return std::string(info.param.name); });

TEST_F(DemoDirectorTest, ChoosingALessonWhileTypingRestartsThereAfterTheOldRunReturns) {
    const std::size_t first = start();
    timeline_.advanceTo(1000);  // typing "the lease…"
    const QString typedWhenChosen = director_.typed();
    recorder_.clear();
    // The index moves while the old run is still alive, which is then cancelled. Without the
    // cancel that run would go on typing and advance from the chosen lesson.
    director_.jump(2);
    cancel(first);
    const std::size_t second = start();
    EXPECT_TRUE(director_.isRunning()) << "the old run still returns";
    VirtualTimeline::settle();
    EXPECT_TRUE(returned(first));
    EXPECT_FALSE(returned(second));
    EXPECT_EQ(director_.index(), 2) << "a cancelled run does not advance";
    // The old run typed nothing more; the new one began with a full reset.
    const std::vector<DirectorChange> typed = recorder_.of("typed");
    ASSERT_FALSE(typed.empty());
    // The first write after the choice is the new run's reset, not one more letter from the old
    // run.
    EXPECT_EQ(typed.front().value.toString(), "");
    for (const DirectorChange& change : typed)
        EXPECT_TRUE(QString("kitchen renovation").startsWith(change.value.toString())) << change.value.toString().toStdString();
    EXPECT_NE(typedWhenChosen, "");
    // The clock still stood at 1000 when the second run began, so its scene ends at 7280.
    timeline_.advanceBy(6280);
    EXPECT_EQ(director_.index(), 3);
    // Eighteen characters have seventeen waits between them, one after the space and sixteen after
    // other characters, which puts the last at 2380.
    EXPECT_EQ(timeOf("typed", "kitchen renovation"), 1000 + 570 + 90 + 16 * 45);
}

TEST_F(DemoDirectorTest, ManyQuickChoicesPlayOneRunAtATime) {
    std::size_t last = start();
    timeline_.advanceTo(700);
    for (int press = 0; press < 300; ++press) {
        director_.jump(press % 5);
        cancel(last);
        last = start();
        // On most rounds nothing settles, so several cancelled runs pile up waiting for their
        // turn.
        if (press % 7 == 0) VirtualTimeline::settle();
        if (press % 50 == 0) timeline_.advanceBy(1);
    }
    const qint64 chosen = 299 % 5;
    VirtualTimeline::settle();
    // Every run but the last has been cancelled and must have returned, including those that never
    // got to play.
    for (std::size_t run = 0; run < last; ++run) EXPECT_TRUE(returned(run)) << run;
    EXPECT_EQ(director_.index(), chosen);
    // From the last run's reset on, every write belongs to the chosen scene.
    recorder_.clear();
    // 100 steps of 50 ms make 5000, less than the 7080 of the chosen scene, so the index must not
    // move meanwhile.
    for (int step = 0; step < 100; ++step) {
        timeline_.advanceBy(50);
        // Two waits at once would mean two runs playing.
        EXPECT_LE(timeline_.sleepers(), 1u);
    }
    for (const DirectorChange& change : recorder_.of("typed"))
        EXPECT_TRUE(DemoScene::all()[chosen].query.startsWith(change.value.toString()));
    EXPECT_EQ(director_.index(), chosen);
}

TEST_F(DemoDirectorTest, DerivedValuesReadThePastTheEndIndexAsTheLastScene) {
    // The stored index is not corrected; only what is read from it is limited to the table.
    director_.setIndex(9);
    EXPECT_EQ(director_.currentScene().lesson, "Filters");
    EXPECT_EQ(director_.rows().size(), 3u);
    EXPECT_EQ(director_.chips(), QStringList({"pdf", "in downloads"}));
    // A negative index reads as the first scene.
    director_.setIndex(-3);
    EXPECT_EQ(director_.currentScene().lesson, "Ask in your own words");
    // A run started past the end plays the last scene, then loops to the first.
    director_.setIndex(9);
    start();
    timeline_.advanceTo(600);
    EXPECT_EQ(director_.typed(), "i");
    // The length of the last scene: counting on from 9 must lead to 0, not to 10.
    timeline_.advanceTo(7080);
    EXPECT_EQ(director_.index(), 0);
}

TEST_F(DemoDirectorTest, JumpIgnoresLessonsOutsideTheTable) {
    // Valid lessons are 0 to 4. Other numbers change neither the index nor the token.
    for (const qint64 lesson : {-1LL, 5LL, 100LL}) {
        director_.jump(lesson);
        EXPECT_EQ(director_.index(), 0);
        EXPECT_EQ(director_.restartToken(), 0);
    }
    // Choosing the lesson already showing leaves the index as it is but still raises the token,
    // which is how a restart of the same lesson can be noticed.
    director_.jump(0);
    EXPECT_EQ(director_.restartToken(), 1);
    director_.jump(4);
    EXPECT_EQ(director_.index(), 4);
    EXPECT_EQ(director_.restartToken(), 2);
    // The index is written before the token.
    const auto& changes = recorder_.changes();
    // The test reads the last two entries, which belong to jump(4).
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(changes[changes.size() - 2].property, "index");
    EXPECT_EQ(changes.back().property, "restartToken");
}

TEST(DemoDirectorLifetime, ADirectorDestroyedWhileItsRunWaitsEndsThatRunSafely) {
    VirtualTimeline timeline;
    std::stop_source first, second;
    bool firstDone = false, secondDone = false;
    // Held by pointer so that it can be destroyed in the middle of the test.
    auto director = std::make_unique<DemoDirector>(nullptr, timeline.collaborators());
    static_cast<void>(test::runMarking(*director, first.get_token(), firstDone));
    // Between the end of the key hold at 150 and the first character at 570, so the first run is
    // waiting on the timeline.
    timeline.advanceTo(300);
    // A second run waits for its turn behind the cancelled first.
    first.request_stop();
    static_cast<void>(test::runMarking(*director, second.get_token(), secondDone));
    // The queued run must end within the destructor, hence secondDone is checked before anything
    // settles. The first run is still in its wait and returns once the timeline settles.
    director.reset();
    EXPECT_TRUE(secondDone);
    VirtualTimeline::settle();
    EXPECT_TRUE(firstDone);
    // The run is already over and its director gone, so this late request must have no effect.
    second.request_stop();
    VirtualTimeline::settle();
}

}  // namespace
}  // namespace quarn
