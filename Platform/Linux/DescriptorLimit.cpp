#include "Platform/Linux/DescriptorLimit.hpp"

#include <sys/resource.h>

namespace quarn::DescriptorLimit {

std::uint64_t raiseToHard() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
    const rlimit raised{limit.rlim_max, limit.rlim_max};
    return ::setrlimit(RLIMIT_NOFILE, &raised) == 0 ? raised.rlim_cur : limit.rlim_cur;
}

}  // namespace quarn::DescriptorLimit
