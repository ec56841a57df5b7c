#include "QuarnApp/SearchModel.hpp"

#include <QLocale>

#include "QuarnApp/SearchService.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "QuarnApp/Tasks/MainTask.hpp"

namespace quarn {
namespace {

QString summaryOf(const SearchService::State& state) {
    if (const auto* ready = std::get_if<SearchService::Ready>(&state)) {
        const QLocale locale;
        return QStringLiteral("%1 files · %2 chunks")
            .arg(locale.toString(qint64(ready->files)), locale.toString(qint64(ready->chunks)));
    }
    if (const auto* failed = std::get_if<SearchService::Failed>(&state))
        return QStringLiteral("Index error: %1").arg(failed->text);
    return QStringLiteral("No index yet");
}

}  // namespace

SearchModel::SearchModel(std::shared_ptr<SearchService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {}

void SearchModel::refreshIndexState() {
    Tasks::start(this, [](QPointer<SearchModel> self) -> QCoro::Task<> {
        std::shared_ptr<SearchService> service = self->service_;
        auto opening = Tasks::detached(Tasks::Priority::Utility,
                                       [service] { return service->open(SearchService::defaultPath()); });
        const SearchService::State state = co_await opening;
        if (!self) co_return;
        self->indexSummary_ = summaryOf(state);
        emit self->indexSummaryChanged();
    });
}

void SearchModel::setPreparation(std::optional<SetupStage> stage) {
    if (stage == preparation_) return;
    preparation_ = std::move(stage);
    emit preparationChanged();
}

}  // namespace quarn
