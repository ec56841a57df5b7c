// OnboardingModel: the first-run window's model over the shell's actions.
//
// Thread safety: main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "QuarnApp/Onboarding/SetupStage.hpp"
#include "QuarnApp/Shell/IndexingProgress.hpp"

namespace quarn {

class OnboardingModel : public QObject {
    Q_OBJECT
public:
    // What onboarding asks of the shell, in this order.
    struct Actions {
        // The first indexing run: folders, progress, completion (nothing on
        // success, else the error's text; not called when cancelled).
        std::function<void(std::vector<std::filesystem::path>, std::function<void(IndexingProgress)>,
                           std::function<void(std::optional<QString>)>)>
            index;
        std::function<void()> startCaptioning;
        std::function<void()> openSearch;
        std::function<void()> close;
        std::function<void(SetupStage)> report;  // at every stage change
    };

    explicit OnboardingModel(Actions actions, QObject* parent = nullptr);

    [[nodiscard]] const Actions& actions() const { return actions_; }

private:
    const Actions actions_;
};

}  // namespace quarn
