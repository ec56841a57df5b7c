// AnsweringService: a search service for the panel's tests that answers every
// call at once with what the test set; sample results to answer with, and a
// debounce that does not wait.
// While `holding`, searches wait until answerHeld() answers them.
#pragma once

#include <QPromise>
#include <QStringList>
#include <memory>
#include <string>
#include <qcoro/qcorotask.h>
#include <vector>

#include "QuarnApp/SearchBackend.hpp"
#include "QuarnApp/Tasks/Sleep.hpp"

namespace quarn::test {

class AnsweringService final : public SearchBackend {
public:
    QFuture<void> loadBestEmbedder() override { return QtFuture::makeReadyFuture(); }
    QFuture<SearchState> open(const QString&) override { return QtFuture::makeReadyFuture(state); }
    QFuture<SearchAnswer> search(const QString& query, int, std::stop_token) override {
        queries << query;
        if (!holding) return QtFuture::makeReadyFuture(answer);
        held.push_back(std::make_shared<QPromise<SearchAnswer>>());
        held.back()->start();
        return held.back()->future();
    }
    void answerHeld(std::size_t search, SearchAnswer heldAnswer) {
        held.at(search)->addResult(std::move(heldAnswer));
        held.at(search)->finish();
    }
    QStringList rootFolderNames() const override { return roots; }
    QString databasePath() const override { return "/data/index.sqlite"; }

    SearchState state = SearchStates::Ready{10, 40};
    SearchAnswer answer;
    QStringList roots;
    QStringList queries;
    bool holding = false;
    std::vector<std::shared_ptr<QPromise<SearchAnswer>>> held;
};

// The model's debounce wait, over at once.
inline QCoro::Task<Tasks::SleepEnd> noWait(std::chrono::milliseconds, std::stop_token) {
    co_return Tasks::SleepEnd::Elapsed;
}

// A text result with id `fileID` under /srv/docs.
inline SearchResult sampleResult(std::int64_t fileID) {
    SearchResult result(fileID, "/srv/docs/note" + std::to_string(fileID) + ".md",
                        "note" + std::to_string(fileID) + ".md", 1, "a line about the garden", "keyword");
    result.badge = {"Text", ResultBadge::Kind::text};
    return result;
}

// `count` sample results with ids from 100.
inline std::vector<SearchResult> sampleResults(int count) {
    std::vector<SearchResult> results;
    for (int i = 0; i < count; ++i) results.push_back(sampleResult(100 + i));
    return results;
}

}  // namespace quarn::test
