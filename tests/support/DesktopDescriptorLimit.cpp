/*
 * Lowers the soft descriptor limit and raises it again through DescriptorLimit, then puts the
 * saved limits back.
 */
#include "DesktopDescriptorLimit.hpp"

#include "Platform/Linux/DescriptorLimit.hpp"

namespace quarn::test {

DesktopDescriptorLimit::DesktopDescriptorLimit() {
    if (::getrlimit(RLIMIT_NOFILE, &own_) != 0 || own_.rlim_max <= kSessionSoftLimit) return;
    const rlimit session{kSessionSoftLimit, own_.rlim_max};
    raised_ = ::setrlimit(RLIMIT_NOFILE, &session) == 0 && DescriptorLimit::raiseToHard() == own_.rlim_max;
}

DesktopDescriptorLimit::~DesktopDescriptorLimit() {
    // A zero hard limit means the constructor read nothing to restore.
    if (own_.rlim_max != 0) ::setrlimit(RLIMIT_NOFILE, &own_);
}

}  // namespace quarn::test
