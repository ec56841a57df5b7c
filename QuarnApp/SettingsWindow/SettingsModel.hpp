// SettingsModel: the settings window's model over the shell's actions.
//
// Thread safety: main thread only.
#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <vector>

namespace quarn {

class SettingsModel : public QObject {
    Q_OBJECT
public:
    // What the window asks of the shell, in this order.
    struct Actions {
        std::function<void(std::vector<std::filesystem::path>)> index;  // add folders
        std::function<void(std::filesystem::path)> removeRoot;          // remove a folder
        std::function<void()> runSetupAssistant;
        std::function<void(bool)> describeImagesChanged;
        std::function<void(bool)> watchingChanged;
        std::function<void()> rescan;  // check the folders for changes
    };

    explicit SettingsModel(Actions actions, QObject* parent = nullptr);

    [[nodiscard]] const Actions& actions() const { return actions_; }

private:
    const Actions actions_;
};

}  // namespace quarn
