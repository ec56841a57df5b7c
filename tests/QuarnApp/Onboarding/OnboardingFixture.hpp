// OnboardingFixture: an OnboardingModel over recorded actions, a settings
// store in memory, a chooser the test answers, user folders the test lays out
// and a probe the test can answer per path, or hold until it says so.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "QuarnApp/Onboarding/OnboardingModel.hpp"
#include "QuarnApp/Shell/ShellFixture.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "desktop/FakeFolderChooser.hpp"
#include "QuarnML/BundledModel.hpp"
#include "support/FakeDefaults.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn::test {

// Answers per path (true unless told otherwise); a held path waits until
// released. Shared with the probe's threads, which may outlive a test's model.
struct ProbeDesk {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::filesystem::path, bool> answers;
    std::set<std::filesystem::path> held;
    std::vector<std::filesystem::path> asked;

    void hold(const std::filesystem::path& path) {
        std::lock_guard guard(lock);
        held.insert(path);
    }
    void release(const std::filesystem::path& path) {
        std::lock_guard guard(lock);
        held.erase(path);
        changed.notify_all();
    }
    std::size_t askedCount() {
        std::lock_guard guard(lock);
        return asked.size();
    }
    FolderProbe::Probe probe(std::shared_ptr<ProbeDesk> self) {
        return [self](const std::filesystem::path& path) {
            std::unique_lock guard(self->lock);
            self->asked.push_back(path);
            self->changed.wait(guard, [&] { return !self->held.count(path); });
            const auto answer = self->answers.find(path);
            return answer == self->answers.end() || answer->second;
        };
    }
};

struct IndexCall {
    std::vector<std::filesystem::path> folders;
    std::function<void(IndexingProgress)> progress;
    std::function<void(std::optional<QString>)> completion;
};

class OnboardingFixture {
public:
    OnboardingFixture() {
        hubEnvironment.set("HF_HUB_CACHE", (dir.path() / "hub").native());
        hubEnvironment.unset("HF_HUB_OFFLINE");
        environment.databasePath = QString::fromStdString((dir.path() / "index" / "m0.sqlite").native());
        environment.userFolders = [this] { return offers; };
        environment.probe = desk->probe(desk);
        environment.chooser = &chooser;
        environment.settings = &settings;
        environment.upgradeEmbedder = [] {};
    }

    ~OnboardingFixture() {
        model.reset();
        Tasks::workerPool(Tasks::Priority::Utility).waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A folder under the fixture's folder, made.
    std::filesystem::path folder(const std::string& name) const {
        const std::filesystem::path path = dir.path() / name;
        std::filesystem::create_directories(path);
        return path;
    }

    // Puts `model` in the hub cache, as far as being cached goes.
    void cache(const BundledModel& model) const {
        std::string folder = "models--" + model.id;
        for (std::size_t at = folder.find('/'); at != std::string::npos; at = folder.find('/', at))
            folder.replace(at, 1, "--");
        std::filesystem::create_directories(dir.path() / "hub" / folder);
    }

    OnboardingModel::Actions actions() {
        return {
            [this](std::vector<std::filesystem::path> folders, std::function<void(IndexingProgress)> progress,
                   std::function<void(std::optional<QString>)> completion) {
                indexCalls.push_back({std::move(folders), std::move(progress), std::move(completion)});
            },
            [this] { ++captioningStarts; },
            [this] { log.push_back("openSearch"); },
            [this] { log.push_back("close"); },
            [this](SetupStage stage) { reports.push_back(std::move(stage)); },
        };
    }

    // Makes the model and waits until its folder list is complete.
    OnboardingModel& make() {
        model = std::make_unique<OnboardingModel>(actions(), environment);
        EXPECT_TRUE(runUntil([&] { return model->candidatesComplete(); }));
        return *model;
    }

    static std::vector<std::filesystem::path> paths(const std::vector<FolderChoice>& choices) {
        std::vector<std::filesystem::path> result;
        for (const FolderChoice& choice : choices) result.push_back(choice.url);
        return result;
    }

    TempDir dir;
    ScopedEnvironment hubEnvironment;
    FakeDefaults settings;
    FakeFolderChooser chooser;
    std::shared_ptr<ProbeDesk> desk = std::make_shared<ProbeDesk>();
    std::vector<UserFolders::Offer> offers;
    OnboardingModel::Environment environment;
    std::vector<SetupStage> reports;
    std::vector<IndexCall> indexCalls;
    std::vector<std::string> log;
    int captioningStarts = 0;
    std::unique_ptr<OnboardingModel> model;
};

}  // namespace quarn::test
