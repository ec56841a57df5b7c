#include "tools/quarn/PrepareCommand.hpp"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>
#include <mutex>
#include <thread>

#include "Platform/EmbeddingRuntime/EmbeddingModelFactory.hpp"
#include "Platform/ModelHub/HubClient.hpp"
#include "Platform/ModelHub/ModelHubError.hpp"
#include "Platform/VisionLanguage/VisionLanguageModelFactory.hpp"
#include "QuarnML/ModelCatalog.hpp"
#include "tools/quarn/CommandLine.hpp"

namespace quarn::PrepareCommand {
namespace {

constexpr std::string_view kUsage =
    "usage: quarn prepare [--porcelain] [--no-captioner]\n"
    "\n"
    "Downloads the models into the model cache, the text embedder first.\n"
    "\n"
    "  --porcelain      report in lines for programs: STAGE, PROGRESS, DONE, ERROR\n"
    "  --no-captioner   leave the caption model out\n"
    "  -h, --help       show this help and exit\n";

struct Options {
    bool porcelain = false;
    bool captioner = true;
};

// How often a download that is still working says so again.
constexpr std::chrono::seconds kHeartbeat{30};

// Prints `line` and a line feed at once, so a reader of the pipe sees it now.
// Lines come from download threads and the heartbeat: one at a time.
void emit(const std::string& line) {
    static std::mutex lock;
    const std::lock_guard guard(lock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// While it lives, prints the last line it was given again every kHeartbeat,
// so that a reader that ends a helper silent for long never ends a slow
// download that is still working.
class Heartbeat {
public:
    Heartbeat() : thread_([this] { beat(); }) {}
    ~Heartbeat() {
        {
            const std::lock_guard guard(lock_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    // Prints `line` now and remembers it.
    void say(const std::string& line) {
        {
            const std::lock_guard guard(lock_);
            last_ = line;
        }
        emit(line);
    }

private:
    void beat() {
        std::unique_lock guard(lock_);
        while (!changed_.wait_for(guard, kHeartbeat, [this] { return ending_; })) {
            if (!last_.empty()) emit(last_);
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::string last_;     // guarded by lock_
    bool ending_ = false;  // guarded by lock_
    std::thread thread_;   // last: it starts once the rest is made
};

// The fraction in the C locale whatever the process locale is: "0", "0.25", "1".
std::string fractionText(double fraction) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, fraction, std::chars_format::fixed, 4);
    std::string text(buffer, result.ptr);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// The repository files each model's loader reads.
const std::vector<std::string>& patternsFor(const BundledModel& model) {
    return model == ModelCatalog::embedder() ? EmbeddingModelFactory::filePatterns()
                                             : VisionLanguageModelFactory::filePatterns();
}

// Why `model` could not be fetched, in words for the user of the setup
// window: the kind of failure, not the address or the file.
std::string reasonFor(const BundledModel& model, const std::exception& error) {
    const auto* hub = dynamic_cast<const ModelHubError*>(&error);
    if (!hub) return error.what();
    switch (hub->kind()) {
        case ModelHubError::Kind::Network: return "could not reach the model hub";
        case ModelHubError::Kind::NotFound:
        case ModelHubError::Kind::InvalidRepositoryID: return "the model hub does not offer " + model.name;
        case ModelHubError::Kind::BadResponse:
        case ModelHubError::Kind::SizeMismatch: return "the model hub sent files that could not be used";
        case ModelHubError::Kind::IO: return "the model could not be saved on this computer";
    }
    return error.what();
}

// Reports one model's progress: every whole percent in porcelain mode, every
// tenth otherwise.
class ProgressPrinter {
public:
    ProgressPrinter(const BundledModel& model, bool porcelain, Heartbeat* heartbeat)
        : model_(model), porcelain_(porcelain), heartbeat_(heartbeat) {}

    void operator()(double fraction) {
        const int steps = porcelain_ ? 100 : 10;
        const int step = static_cast<int>(fraction * steps);
        if (step <= last_) return;
        last_ = step;
        if (porcelain_)
            heartbeat_->say("PROGRESS " + fractionText(static_cast<double>(step) / steps));
        else
            std::printf("%s: %d%%\n", model_.name.c_str(), step * 100 / steps);
    }

private:
    const BundledModel& model_;
    bool porcelain_;
    Heartbeat* heartbeat_;  // porcelain only
    int last_ = -1;
};

bool prepare(const BundledModel& model, const Options& options) {
    if (options.porcelain)
        emit("STAGE Downloading " + model.name);
    else
        std::printf("Downloading %s (%s)\n", model.name.c_str(), model.sizeDescription().c_str());
    std::optional<Heartbeat> heartbeat;
    if (options.porcelain) heartbeat.emplace();
    ProgressPrinter printer(model, options.porcelain, heartbeat ? &*heartbeat : nullptr);
    printer(0.0);
    try {
        const HubClient client(HubSettings::fromEnvironment());
        (void)client.snapshot(*RepoID::parse(model.id), "main", patternsFor(model), [&](double f) { printer(f); });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quarn prepare: %s: %s\n", model.name.c_str(), error.what());
        heartbeat.reset();  // no PROGRESS line after the reason
        if (options.porcelain) emit("ERROR " + reasonFor(model, error));
        return false;
    }
    printer(1.0);
    if (options.porcelain)
        emit("DONE");
    else
        std::printf("%s: done\n", model.name.c_str());
    return true;
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
    Options options;
    for (const auto& argument : arguments) {
        if (argument == "--porcelain") {
            options.porcelain = true;
        } else if (argument == "--no-captioner") {
            options.captioner = false;
        } else if (CommandLine::asksForHelp(argument)) {
            return CommandLine::help(kUsage);
        } else {
            return CommandLine::badArgument("prepare", argument, kUsage);
        }
    }
    for (const auto& model : ModelCatalog::all()) {
        if (!options.captioner && model == ModelCatalog::captioner()) continue;
        // A model on disk is not reported: a reader counts every model it is
        // told of against the ones it asked for.
        if (ModelCatalog::isCached(model.id)) continue;
        if (!prepare(model, options)) return 1;
    }
    return 0;
}

}  // namespace quarn::PrepareCommand
