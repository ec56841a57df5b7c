// DirectorRecorder: the timeline of a DemoDirector's published changes, each
// with its time on a VirtualTimeline and the curve of its transaction.
#pragma once

#include <QString>
#include <QVariant>
#include <optional>
#include <vector>

#include "QuarnApp/Onboarding/Demo/DemoDirector.hpp"
#include "QuarnApp/Style/AnimationCurve.hpp"
#include "VirtualTimeline.hpp"

namespace quarn::test {

struct DirectorChange {
    long long ms;
    QString property;
    QVariant value;
    std::optional<AnimationCurve> curve;
};

class DirectorRecorder {
public:
    DirectorRecorder(DemoDirector& director, const VirtualTimeline& timeline);

    [[nodiscard]] const std::vector<DirectorChange>& changes() const { return changes_; }
    // The changes of `property`, in order.
    [[nodiscard]] std::vector<DirectorChange> of(const QString& property) const;
    void clear() { changes_.clear(); }

private:
    std::vector<DirectorChange> changes_;
};

// A run of `director` that marks `done` when it has returned.
QCoro::Task<> runMarking(DemoDirector& director, std::stop_token token, bool& done);

}  // namespace quarn::test
