// FakeCaptionModel: a caption model that answers each request as a test
// scripts it (a reply, a failure, a delay), remembering every request and
// whether its picture file existed while it was being answered; and
// FakeCaptionLoader, a loader that hands it out (or fails) and counts loads.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QuarnML/Captioner.hpp"

namespace quarn::test {

class FakeCaptionModel final : public CaptionModel {
public:
    struct Request {
        std::filesystem::path picture;
        bool pictureExisted = false;
        std::string text;
        GenerationParameters parameters;
    };
    // The reply to the `call`-th (0-based) request; may throw or sleep.
    using Script = std::function<std::string(std::size_t call, const std::filesystem::path& picture)>;

    explicit FakeCaptionModel(Script script) : script_(std::move(script)) {}

    static Script replying(std::string reply) {
        return [reply = std::move(reply)](std::size_t, const std::filesystem::path&) { return reply; };
    }
    static Script failing() {
        return [](std::size_t, const std::filesystem::path&) -> std::string {
            throw std::runtime_error("generation failed");
        };
    }
    static Script sleepingThen(std::chrono::milliseconds delay, std::string reply) {
        return [delay, reply = std::move(reply)](std::size_t, const std::filesystem::path&) {
            std::this_thread::sleep_for(delay);
            return reply;
        };
    }

    std::string respond(const std::filesystem::path& picture, const std::string& text,
                        const GenerationParameters& parameters) override {
        const int running = ++running_;
        int seen = maxRunning_.load();
        while (running > seen && !maxRunning_.compare_exchange_weak(seen, running)) {
        }
        std::size_t call = 0;
        {
            std::lock_guard lock(mutex_);
            call = requests_.size();
            std::error_code error;
            requests_.push_back({picture, std::filesystem::exists(picture, error), text, parameters});
        }
        struct Leave {
            std::atomic<int>& running;
            ~Leave() { --running; }
        } leave{running_};
        return script_(call, picture);
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The most requests that were ever answered at once.
    int maxRunning() const { return maxRunning_.load(); }

private:
    Script script_;
    std::atomic<int> running_{0};
    std::atomic<int> maxRunning_{0};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

struct FakeCaptionLoader {
    std::shared_ptr<FakeCaptionModel> model;
    bool fails = false;
    std::atomic<int> loads{0};
    std::string lastModelID;
    bool lastLocalOnly = false;

    explicit FakeCaptionLoader(FakeCaptionModel::Script script)
        : model(std::make_shared<FakeCaptionModel>(std::move(script))) {}

    // A captioner that loads through this loader; requires: the loader outlives it.
    std::shared_ptr<Captioner> captioner(std::string modelID = std::string(Captioner::defaultModelID)) {
        return std::make_shared<Captioner>(std::move(modelID),
                                           [this](const std::string& id, bool localOnly, const ProgressHandler&) {
                                               ++loads;
                                               lastModelID = id;
                                               lastLocalOnly = localOnly;
                                               if (fails) throw std::runtime_error("no weights in the folder");
                                               return std::static_pointer_cast<CaptionModel>(model);
                                           });
    }
};

}  // namespace quarn::test
