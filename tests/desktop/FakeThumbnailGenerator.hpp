// FakeThumbnailGenerator: a ThumbnailGenerator that counts its calls and plays
// what a test scripts per path: a delay, a failure, or (by default) a square
// picture of the asked side. A delay can also be held open until the test
// releases it, so that a test decides which answer comes last.
//
// Thread safety: any thread, like the real generator.
#pragma once

#include <QColor>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "Platform/Thumbnails/ThumbnailGenerator.hpp"

namespace quarn::test {

class FakeThumbnailGenerator final : public ThumbnailGenerator {
public:
    struct Call {
        std::filesystem::path path;
        int side = 0;
    };

    std::optional<QImage> thumbnail(const std::filesystem::path& path, int side) const override {
        std::unique_lock lock(mutex_);
        calls_.push_back({path, side});
        changed_.notify_all();
        const auto delay = delays_.find(path);
        if (delay != delays_.end()) {
            changed_.wait_until(lock, std::chrono::steady_clock::now() + delay->second, [] { return false; });
        }
        changed_.wait(lock, [&] { return !held_.contains(path); });
        if (failing_.contains(path) || side < 1) return std::nullopt;
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        return image;
    }

    // Every call so far, in order.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t callCount() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }

    // Calls for `path` give nothing.
    void fail(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        failing_.insert(path);
    }
    // Calls for `path` take `delay` before they answer.
    void delay(const std::filesystem::path& path, std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        delays_[path] = delay;
    }
    // Calls for `path` wait until release(path).
    void hold(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    void release(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        held_.erase(path);
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<Call> calls_;
    std::set<std::filesystem::path> failing_;
    std::map<std::filesystem::path, std::chrono::milliseconds> delays_;
    std::set<std::filesystem::path> held_;
};

}  // namespace quarn::test
