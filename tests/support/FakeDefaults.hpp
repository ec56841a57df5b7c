// FakeDefaults: a Defaults store in memory, for tests of the code that reads
// and writes settings. Counts the writes it took, and can stand for settings
// whose file was damaged (reset).
#pragma once

#include <map>
#include <mutex>

#include "Platform/Defaults/Defaults.hpp"

namespace quarn::test {

class FakeDefaults final : public Defaults {
public:
    std::optional<DefaultsValue> value(const std::string& key) const override {
        std::lock_guard lock(mutex_);
        const auto found = values_.find(key);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }
    void set(const std::string& key, DefaultsValue value) override {
        std::lock_guard lock(mutex_);
        values_[key] = std::move(value);
        ++writes_;
    }
    void remove(const std::string& key) override {
        std::lock_guard lock(mutex_);
        values_.erase(key);
        ++writes_;
    }
    bool wasReset() const override { return reset; }
    int writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

    // What wasReset() answers: a test sets it before the code under test runs.
    bool reset = false;

private:
    mutable std::mutex mutex_;
    std::map<std::string, DefaultsValue> values_;  // guarded by mutex_
    int writes_ = 0;                               // guarded by mutex_
};

}  // namespace quarn::test
