// ScopedEnvironment: sets or clears environment variables for one test and
// puts the old values back when it goes away.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quarn::test {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    // Sets one variable at once.
    ScopedEnvironment(const std::string& name, const std::string& value) { set(name, value); }
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace quarn::test
