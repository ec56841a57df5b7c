// ScopedEnvironment: sets one environment variable for the life of the object
// and restores its earlier value (or its absence) afterwards.
#pragma once

#include <optional>
#include <string>

namespace quarn::test {

class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace quarn::test
