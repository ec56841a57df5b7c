/*
 * Each change first records the variable's prior state in saved_, which the destructor replays
 * into the process-wide environment.
 */
#include "support/ScopedEnvironment.hpp"

#include <algorithm>
#include <cstdlib>

namespace quarn::test {

ScopedEnvironment::~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

void ScopedEnvironment::remember(const std::string& name) {
    // Only the first state counts: after set("A", "1") and set("A", "2"), the value from before
    // both returns.
    if (std::any_of(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == name; })) return;
    const char* old = std::getenv(name.c_str());
    // Copied, since a later setenv may invalidate getenv's pointer; nullopt keeps unset distinct
    // from empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

}  // namespace quarn::test
