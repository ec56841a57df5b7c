// DesktopDescriptorLimit: for one test, the descriptor limit a program is
// given in a desktop session (a soft limit of 1,024) raised as Quarn's
// programs raise it at their start (DescriptorLimit::raiseToHard); the test
// process's own limit comes back when it goes. What the children started
// meanwhile are given shows whether they get the session's limit back.
#pragma once

#include <sys/resource.h>

namespace quarn::test {

class DesktopDescriptorLimit {
public:
    static constexpr rlim_t kSessionSoftLimit = 1024;

    DesktopDescriptorLimit();
    ~DesktopDescriptorLimit();
    DesktopDescriptorLimit(const DesktopDescriptorLimit&) = delete;
    DesktopDescriptorLimit& operator=(const DesktopDescriptorLimit&) = delete;

    // False when the hard limit leaves nothing to raise (the test has nothing
    // to show then) or the limits could not be set.
    bool raised() const { return raised_; }

private:
    rlimit own_{};
    bool raised_ = false;
};

}  // namespace quarn::test
