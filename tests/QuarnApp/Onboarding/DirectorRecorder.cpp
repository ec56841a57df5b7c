/*
 * Turns a director's change signals into one list, in the order they arrive, each entry with the
 * timeline's time and the animation current at that moment. Picking out one property keeps that
 * order. A small coroutine runs the director and raises a flag at its end.
 */
#include "DirectorRecorder.hpp"

#include "QuarnApp/Style/AnimationTransaction.hpp"

namespace quarn::test {

DirectorRecorder::DirectorRecorder(DemoDirector& director, const VirtualTimeline& timeline) {
    // The outer call binds the property's name, the inner generic one takes whatever type the
    // signal carries. Both hold `this` and `timeline` by address, and the connections end with the
    // director, so recorder and timeline must stay in place while it can still emit.
    const auto record = [this, &timeline](const char* property) {
        return [this, &timeline, property](const auto& value) {
            changes_.push_back({timeline.elapsedMs(), property, QVariant::fromValue(value), currentAnimation()});
        };
    };
    QObject::connect(&director, &DemoDirector::indexChanged, &director, record("index"));
    QObject::connect(&director, &DemoDirector::typedChanged, &director, record("typed"));
    QObject::connect(&director, &DemoDirector::visibleRowsChanged, &director, record("visibleRows"));
    QObject::connect(&director, &DemoDirector::chipsShownChanged, &director, record("chipsShown"));
    QObject::connect(&director, &DemoDirector::selectedChanged, &director, record("selected"));
    QObject::connect(&director, &DemoDirector::panelShownChanged, &director, record("panelShown"));
    QObject::connect(&director, &DemoDirector::keyPressedChanged, &director, record("keyPressed"));
    QObject::connect(&director, &DemoDirector::tabPressedChanged, &director, record("tabPressed"));
    QObject::connect(&director, &DemoDirector::scopeOnChanged, &director, record("scopeOn"));
    QObject::connect(&director, &DemoDirector::restartTokenChanged, &director, record("restartToken"));
}

std::vector<DirectorChange> DirectorRecorder::of(const QString& property) const {
    std::vector<DirectorChange> matching;
    for (const DirectorChange& change : changes_)
        if (change.property == property) matching.push_back(change);
    return matching;
}

// `done` is a reference used after the wait, so it must outlive the coroutine. An exception from
// the run leaves it unset.
QCoro::Task<> runMarking(DemoDirector& director, std::stop_token token, bool& done) {
    auto running = director.run(std::move(token));
    co_await running;
    done = true;
}

}  // namespace quarn::test
