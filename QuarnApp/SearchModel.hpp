// SearchModel: the search panel's observable state. The shell reads its index
// summary for the status menu and sets its preparation state while the index
// is being prepared.
//
// Thread safety: main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "QuarnApp/Onboarding/SetupStage.hpp"

namespace quarn {

class SearchService;

class SearchModel : public QObject {
    Q_OBJECT
public:
    // Requires: `service` is not null.
    explicit SearchModel(std::shared_ptr<SearchService> service, QObject* parent = nullptr);

    // Starts, and does not wait for, a main task that opens the index on a
    // worker and sets indexSummary from the outcome: "<files> files ·
    // <chunks> chunks" (the counts grouped in the user's locale), "Index
    // error: <text>", or "No index yet".
    void refreshIndexState();

    // One line on the state of the index; empty until the first refresh ends.
    [[nodiscard]] const QString& indexSummary() const { return indexSummary_; }

    // What the system is doing before the index is ready, if anything.
    [[nodiscard]] const std::optional<SetupStage>& preparation() const { return preparation_; }
    void setPreparation(std::optional<SetupStage> stage);

signals:
    void indexSummaryChanged();
    void preparationChanged();

private:
    const std::shared_ptr<SearchService> service_;
    QString indexSummary_;
    std::optional<SetupStage> preparation_;
};

}  // namespace quarn
