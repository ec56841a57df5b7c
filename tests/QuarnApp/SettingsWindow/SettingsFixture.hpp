// SettingsFixture: a settings model over fakes and an index of the test's
// own, with actions and settings writes recorded in one log, in order.
#pragma once

#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "QuarnApp/HotKey/ShortcutSettings.hpp"
#include "QuarnApp/SettingsWindow/SettingsModel.hpp"
#include "QuarnApp/SettingsWindow/SettingsView.hpp"
#include "desktop/FakeFolderChooser.hpp"
#include "desktop/FakeLoginItem.hpp"
#include "desktop/FakeReduceMotion.hpp"
#include "desktop/FakeWorkspace.hpp"
#include "support/FakeDefaults.hpp"
#include "support/TestIndex.hpp"

namespace quarn::test {

// A settings store that logs its writes ("set <key>") into the shared log.
class LoggingDefaults final : public Defaults {
public:
    // The log is held by reference, so the vector must outlive this object; SettingsFixture sees
    // to that by declaring log ahead of settings.
    explicit LoggingDefaults(std::vector<std::string>& log) : log_(log) {}
    // Reads leave no entry, so an empty log shows that nothing was written, not that nothing was
    // read.
    std::optional<DefaultsValue> value(const std::string& key) const override { return store.value(key); }
    void set(const std::string& key, DefaultsValue value) override {
        // The entry names the key but not the value; a test that cares about the value asks store
        // for it.
        log_.push_back("set " + key);
        store.set(key, std::move(value));
    }
    void remove(const std::string& key) override {
        log_.push_back("remove " + key);
        store.remove(key);
    }
    // Public so that tests can seed, clear and inspect keys directly, which adds nothing to the
    // log.
    FakeDefaults store;

private:
    std::vector<std::string>& log_;
};

class SettingsFixture : public testing::Test {
protected:
    // Actions that log their calls: "index <a> <b>", "removeRoot <a>",
    // "runSetupAssistant", "describeImagesChanged 1", "watchingChanged 0",
    // "rescan".
    SettingsModel::Actions recordingActions() {
        // The callbacks are matched by position, so their order has to follow
        // SettingsModel::Actions. The two that take a bool could be swapped without a compile
        // error.
        return {
            [this](std::vector<std::filesystem::path> folders) {
                std::string entry = "index";
                // native() keeps the path's own bytes. The folders /x/one and /x/two give "index
                // /x/one /x/two".
                for (const auto& folder : folders) entry += " " + folder.native();
                log.push_back(entry);
            },
            [this](std::filesystem::path folder) { log.push_back("removeRoot " + folder.native()); },
            [this] { log.push_back("runSetupAssistant"); },
            [this](bool on) { log.push_back(std::string("describeImagesChanged ") + (on ? "1" : "0")); },
            [this](bool on) { log.push_back(std::string("watchingChanged ") + (on ? "1" : "0")); },
            [this] { log.push_back("rescan"); },
        };
    }

    // The pointers lead to fixture members, so a model built from this must not outlive the
    // fixture. Tests that need editors fill that member before calling here.
    SettingsModel::Services services(const std::string& databasePath) {
        SettingsModel::Services services;
        services.databasePath = QString::fromStdString(databasePath);
        services.settings = &settings;
        services.loginItem = &loginItem;
        services.folderChooser = &chooser;
        services.workspace = &workspace;
        services.reduceMotion = &reduceMotion;
        services.openPrivacySettings = [this] { log.push_back("openPrivacySettings"); };
        services.editors = editors;
        return services;
    }

    // A model over `path` (the test index by default), its first refresh applied.
    std::unique_ptr<SettingsModel> makeModel(std::optional<std::string> path = std::nullopt,
                                             std::optional<SettingsModel::StoreReads> reads = std::nullopt) {
        SettingsModel::Services given = services(path.value_or(index.path()));
        if (reads) given.reads = *reads;
        auto model = std::make_unique<SettingsModel>(recordingActions(), std::move(given));
        // Construction starts a refresh whose result arrives through the event loop; without this
        // wait a test would look at figures not yet loaded.
        waitForRefresh(*model);
        return model;
    }

    // Sees a refreshed signal emitted from now on, so call it after starting a refresh and before
    // the event loop runs in between. It returns void because ASSERT_TRUE needs that.
    static void waitForRefresh(SettingsModel& model) {
        bool done = false;
        const QMetaObject::Connection connection =
            QObject::connect(&model, &SettingsModel::refreshed, &model, [&done] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&done] { return done; }, 120'000));
        QObject::disconnect(connection);
    }

    // Adds a root with `files` files of one chunk each.
    void addRoot(const std::string& root, int files) {
        index.store().addRoot(root);
        // With files = 3 this makes file0.txt to file2.txt, adding 3 to the file total and 3 to
        // the chunk total.
        for (int i = 0; i < files; ++i) index.addFile(root + "/file" + std::to_string(i) + ".txt", {"text"});
    }

    // Declared ahead of settings, which binds a reference to it; members are built in this order
    // and destroyed in reverse.
    std::vector<std::string> log;
    LoggingDefaults settings{log};
    FakeDefaults shortcutStore;
    ShortcutSettings shortcuts{shortcutStore};
    FakeLoginItem loginItem;
    FakeFolderChooser chooser;
    FakeWorkspace workspace;
    // Starts with motion reduced, so a pressed tab switches without animation until a test turns
    // this off.
    FakeReduceMotion reduceMotion{true};
    std::vector<SettingsModel::Editor> editors;
    TestIndex index;
};

}  // namespace quarn::test
