// SearchModel: the state of the search panel and the logic behind typing.
//
// Every assignment of `query` schedules a search: after 120 ms on the
// monotonic clock, unless newer typing cancelled it first, the effective query
// goes to the search service, and only the answer of the newest search is
// applied (newest wins by generation; a cancelled task never applies). The
// keyboard and pointer selection stay put while results change; the model
// also builds the index summary and the preparation notice, and opens the
// selected result.
//
// Published members have a getter and a change signal, emitted after the
// change; `results` signals on every assignment, also of an equal list.
//
// Thread safety: main thread only. Requires: the service outlives the model.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>
#include <vector>

#include "Platform/Workspace/Workspace.hpp"
#include "QuarnApp/SetupStage.hpp"
#include "QuarnApp/SearchBackend.hpp"
#include "QuarnApp/Tasks/Sleep.hpp"
#include "QuarnKit/Index/ProjectRoots.hpp"
#include "QuarnKit/Search/SearchResult.hpp"

namespace quarn {

class SearchModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(quint64 resultsVersion READ resultsVersion NOTIFY resultsVersionChanged)
    Q_PROPERTY(int selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(QString indexSummary READ indexSummary NOTIFY indexSummaryChanged)
    Q_PROPERTY(bool isEmptyIndex READ isEmptyIndex NOTIFY isEmptyIndexChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY searchingChanged)
    Q_PROPERTY(QStringList activeFilters READ activeFilters NOTIFY activeFiltersChanged)
    Q_PROPERTY(int codeHidden READ codeHidden NOTIFY codeHiddenChanged)
    Q_PROPERTY(QStringList unmatchedTerms READ unmatchedTerms NOTIFY unmatchedTermsChanged)
    Q_PROPERTY(bool codeScope READ codeScope NOTIFY codeScopeChanged)

public:
    // Where a code editor would open a file.
    enum class EditorPlacement { tabInProjectWindow, tabInCurrentWindow, newProjectWindow, newWindow };
    struct EditorPlan {
        QString editorShortName;
        EditorPlacement placement = EditorPlacement::newWindow;
    };

    // What the model is built from; each member left empty takes the
    // application's own.
    struct Dependencies {
        // Default: the desktop's workspace.
        std::shared_ptr<Workspace> workspace;
        // The code editor's plan for a file and its project root. Default:
        // CodeEditor::plan over the installed editors and "Editor.code".
        std::function<std::optional<EditorPlan>(const QString& filePath, const std::optional<QString>& projectRoot)>
            editorPlan;
        // Opens a file in the code editor; false when none could. Default:
        // CodeEditor::open.
        std::function<bool(const QString& filePath, const std::optional<QString>& projectRoot)> openInEditor;
        // The pointer in logical screen pixels. Default: QCursor::pos().
        std::function<QPointF()> pointer;
        // The debounce wait. Default: Tasks::sleep.
        std::function<QCoro::Task<Tasks::SleepEnd>(std::chrono::milliseconds, std::stop_token)> sleep;
    };

    static constexpr std::chrono::milliseconds debounce{120};
    static constexpr int resultLimit = 25;

    explicit SearchModel(SearchBackend& service, Dependencies dependencies = {}, QObject* parent = nullptr);
    ~SearchModel() override;

    // ---- Published members ---------------------------------------------------
    [[nodiscard]] const QString& query() const noexcept { return query_; }
    // Every assignment schedules a search, also of the same text.
    void setQuery(const QString& query);
    [[nodiscard]] const std::vector<SearchResult>& results() const noexcept { return results_; }
    [[nodiscard]] quint64 resultsVersion() const noexcept { return resultsVersion_; }
    [[nodiscard]] int selection() const noexcept { return selection_; }
    // Selects `selection` as given, as the self-check does; the keyboard's
    // and the pointer's moves go through moveSelection() and hover().
    void setSelection(int selection);
    [[nodiscard]] const QString& indexSummary() const noexcept { return indexSummary_; }
    [[nodiscard]] bool isEmptyIndex() const noexcept { return isEmptyIndex_; }
    [[nodiscard]] bool searching() const noexcept { return searching_; }
    [[nodiscard]] const QStringList& activeFilters() const noexcept { return activeFilters_; }
    [[nodiscard]] int codeHidden() const noexcept { return codeHidden_; }
    [[nodiscard]] const QStringList& unmatchedTerms() const noexcept { return unmatchedTerms_; }
    [[nodiscard]] bool codeScope() const noexcept { return codeScope_; }
    [[nodiscard]] const std::optional<QString>& searchError() const noexcept { return searchError_; }
    [[nodiscard]] const std::optional<QString>& indexFailure() const noexcept { return indexFailure_; }
    // Whether indexFailure() is the index's full disk; changes with it.
    [[nodiscard]] bool indexFailedForFullDisk() const noexcept { return indexFailedForFullDisk_; }
    // Whether indexFailure() is a folder or file of the index that may not be
    // written or opened; changes with it.
    [[nodiscard]] bool indexFailedForWriting() const noexcept { return indexFailedForWriting_; }
    // What the person can do about an index found damaged that the
    // application cannot rebuild by itself (a full disk, a folder it may not
    // write), in a person's words; none otherwise. Its changes are told as
    // indexFailureChanged().
    [[nodiscard]] const std::optional<QString>& indexAdvice() const noexcept { return indexAdvice_; }
    void setIndexAdvice(const std::optional<QString>& advice);
    [[nodiscard]] const std::optional<SetupStage>& preparation() const noexcept { return preparation_; }
    // A change from downloading or indexing to anything else searches a
    // pending query again.
    void setPreparation(const std::optional<SetupStage>& preparation);

    // ---- Plain members -------------------------------------------------------
    // The last path components of the index's roots, offered after "in:".
    [[nodiscard]] const QStringList& indexedFolderNames() const noexcept { return indexedFolderNames_; }

    // ---- Operations ----------------------------------------------------------

    // Cancels the pending search; when the trimmed typed query has more than
    // one grapheme cluster, starts a debounced search of the effective query,
    // else empties the results at once.
    void scheduleSearch();

    // Runs the query again, debounced as typing is, after the index changed;
    // when the results arrive, the selection stays on the file it was on if
    // they still hold it (else the usual rule of a new list applies). While a
    // keystroke's search is pending, the list shown answers another query:
    // then no file is kept, and the new list keeps the selected row. Does
    // nothing while the trimmed query has one grapheme cluster or none.
    void searchAgain();

    // Starts, without waiting, a task that brings the service's embedder and
    // index up to date and then sets the index summary and failure.
    void refreshIndexState();

    // Moves the keyboard selection by `step`, kept within the list.
    void moveSelection(int step);
    // Selects the row of `fileID` when the pointer really moved there.
    void hover(std::int64_t fileID);
    // hover() with the travel rules switched off once.
    void forceHoverForTesting(std::int64_t fileID);
    // Back to an empty panel.
    void reset();
    // The characters that would complete the filter word being typed.
    [[nodiscard]] std::optional<QString> completion() const;
    // Completes the filter word being typed.
    void acceptCompletion();
    // Flips codeScope and searches again.
    void toggleCodeScope();
    // Opens the selected result: a code file in the code editor at its
    // project when it can, anything else with the default application, except
    // that a file that could run is revealed in the file manager instead.
    // Failures go to the workspace's failure handler.
    void openSelected();

    [[nodiscard]] std::optional<SearchResult> current() const;
    // Where Return would open the selected code result ("VS Code · new tab").
    [[nodiscard]] std::optional<QString> openPlan();
    [[nodiscard]] QString preparationHeadline() const;
    [[nodiscard]] std::optional<QString> preparationSummary() const;

signals:
    void queryChanged();
    void resultsChanged();
    void resultsVersionChanged();
    void selectionChanged();
    void indexSummaryChanged();
    void isEmptyIndexChanged();
    void searchingChanged();
    void activeFiltersChanged();
    void codeHiddenChanged();
    void unmatchedTermsChanged();
    void codeScopeChanged();
    void searchErrorChanged();
    void indexFailureChanged();
    void preparationChanged();

private:
    // The search steps; the task holds the model weakly.
    static QCoro::Task<> runSearch(QPointer<SearchModel> self, QString effectiveQuery, std::uint64_t generation,
                                   std::stop_token token);
    static QCoro::Task<> runIndexRefresh(QPointer<SearchModel> self);
    void apply(SearchAnswer answer, const QString& effectiveQuery);
    void applyIndexState(const SearchState& state);
    QString effectiveQuery() const;
    // The trimmed typed query has more than one grapheme cluster.
    bool hasSearchableQuery() const;
    // While searchAgain()'s search is pending, the user's new selection is
    // the file to keep. Requires: the selection is within the results.
    void followSelection();
    std::optional<QString> projectRoot(const SearchResult& result);

    void setResults(std::vector<SearchResult> results);
    void setSearching(bool searching);
    void setActiveFilters(const QStringList& filters);
    void setUnmatchedTerms(const QStringList& terms);
    void setCodeHidden(int codeHidden);
    void setCodeScope(bool codeScope);
    void setSearchError(const std::optional<QString>& error);
    void recordPointer();

    QString query_;
    std::vector<SearchResult> results_;
    quint64 resultsVersion_ = 0;
    int selection_ = 0;
    QString indexSummary_;
    bool isEmptyIndex_ = false;
    bool searching_ = false;
    QStringList activeFilters_;
    int codeHidden_ = 0;
    QStringList unmatchedTerms_;
    bool codeScope_ = false;
    std::optional<QString> searchError_;
    std::optional<QString> indexFailure_;
    bool indexFailedForFullDisk_ = false;
    bool indexFailedForWriting_ = false;
    std::optional<QString> indexAdvice_;
    std::optional<SetupStage> preparation_;

    QStringList indexedFolderNames_;
    SearchBackend& service_;
    std::optional<std::stop_source> searchTask_;
    std::uint64_t generation_ = 0;
    bool selectionTouched_ = false;
    std::optional<std::int64_t> followedFile_;  // the file searchAgain() keeps selected
    QString answeredQuery_;                     // the effective query the list shown answers
    QPointF lastMouseLocation_{0, 0};
    bool suppressHover_ = true;
    double hoverThreshold_ = 12;
    ProjectRoots::Cache projectRootCache_;

    Dependencies dependencies_;
};

}  // namespace quarn
