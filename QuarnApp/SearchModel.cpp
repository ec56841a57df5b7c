/*
 * Turns typing into debounced searches and publishes the results, selection and notices as values
 * with change signals. scheduleSearch() stops the pending search and starts runSearch(), which
 * waits, asks the backend and hands an answer that is still wanted to apply(). selectionTouched_,
 * followedFile_ and answeredQuery_ tell apply() and searchAgain() which row or file to keep.
 * suppressHover_ and the recorded pointer stop a list that changes under a resting pointer from
 * moving the selection. The state of the index arrives on a path of its own, through
 * refreshIndexState().
 */
#include "QuarnApp/SearchModel.hpp"

#include <QCursor>
#include <QLineF>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "QuarnApp/CodeEditors/CodeEditor.hpp"
#include "QuarnApp/OpenSafety.hpp"
#include "QuarnApp/StringLists.hpp"
#include "QuarnApp/Tasks/FutureResult.hpp"
#include "QuarnApp/Tasks/MainTask.hpp"
#include "QuarnKit/Search/QueryFilters.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {

namespace {

QString grouped(std::int64_t count) { return QLocale().toString(static_cast<qlonglong>(count)); }

std::optional<SearchModel::EditorPlan> editorPlanOf(const std::optional<CodeEditor::Plan>& plan) {
    if (!plan) return std::nullopt;
    using Placement = CodeEditor::Plan::Placement;
    using Shown = SearchModel::EditorPlacement;
    // There is no default case, so a compiler can warn about an enumerator left out; the return
    // after the switch serves a value outside the enumeration.
    const auto placement = [&] {
        switch (plan->placement) {
            case Placement::tabInProjectWindow: return Shown::tabInProjectWindow;
            case Placement::newProjectWindow: return Shown::newProjectWindow;
            case Placement::tabInCurrentWindow: return Shown::tabInCurrentWindow;
            case Placement::newWindow: return Shown::newWindow;
        }
        return Shown::newWindow;
    }();
    return SearchModel::EditorPlan{plan->editor.shortName, placement};
}

// Each member is filled on its own, so a caller can replace just the pointer or the sleep and keep
// the desktop's behaviour for the rest. The model calls them without testing for empty ones.
SearchModel::Dependencies completed(SearchModel::Dependencies d) {
    if (!d.workspace) d.workspace = makeDesktopWorkspace();
    if (!d.editorPlan) d.editorPlan = [](const QString& path, const std::optional<QString>& root) {
        return editorPlanOf(CodeEditor::plan(path, root));
    };
    if (!d.openInEditor) d.openInEditor = [](const QString& path, const std::optional<QString>& root) {
        return CodeEditor::open(path, root);
    };
    if (!d.pointer) d.pointer = [] { return QPointF(QCursor::pos()); };
    if (!d.sleep) {
        d.sleep = [](std::chrono::milliseconds duration, std::stop_token token) -> QCoro::Task<Tasks::SleepEnd> {
            co_return co_await Tasks::sleep(duration, std::move(token));
        };
    }
    return d;
}

QString downloadSummary(const SetupStages::Downloading& stage) {
    const double percent = stage.fraction * 100;
    // A fraction that is not finite or too large for a percentage reads as an
    // unknown amount.
    const bool fits = std::isfinite(percent) && percent < double(std::numeric_limits<int>::max());
    if (stage.fraction > 0 && fits) {
        // The cast cuts the fraction off, so 0.999 shows 99% and not 100%. It comes after the
        // range test because converting a double that does not fit in an int is undefined.
        return QString("Downloading %1 \u2014 %2%").arg(stage.model).arg(static_cast<int>(percent));
    }
    return QString("Downloading %1\u2026").arg(stage.model);
}

QString indexingSummary(const SetupStages::Indexing& stage) {
    // A single folder stands by its name alone; with more, the second of three reads "docs (folder
    // 2 of 3)".
    const QString label = stage.folderCount < 2 ? stage.folder
                                                : QString("%1 (folder %2 of %3)")
                                                      .arg(stage.folder)
                                                      .arg(stage.folderIndex)
                                                      .arg(stage.folderCount);
    // Before the first file is scanned there is no total to count against.
    if (stage.scanned < 1) return QString("Reading %1\u2026").arg(label);
    return QString("Reading %1 \u2014 %2 of %3 files").arg(label, grouped(stage.processed), grouped(stage.scanned));
}

// Sets `member` and signals `changed` when the value differs.
template <class T>
void assign(SearchModel* model, T& member, const T& value, void (SearchModel::*changed)()) {
    // Returning early on an equal value keeps handlers from running for nothing. The member is
    // stored before the signal, so a handler that reads the model sees the new value.
    if (member == value) return;
    member = value;
    emit(model->*changed)();
}

}  // namespace

SearchModel::SearchModel(SearchBackend& service, Dependencies dependencies, QObject* parent)
    : QObject(parent), service_(service), dependencies_(completed(std::move(dependencies))) {}

SearchModel::~SearchModel() {
    // The coroutine can outlive the model. The stop cuts its wait short, and its QPointer, null by
    // then, keeps it from touching the model.
    if (searchTask_) searchTask_->request_stop();
}

// ---- Published members ---------------------------------------------------------

void SearchModel::setQuery(const QString& query) {
    // Only the signal depends on a change. Setting the same text again still schedules a search,
    // which also forgets the row the person chose.
    const bool changed = query != query_;
    query_ = query;
    if (changed) emit queryChanged();
    scheduleSearch();
}

void SearchModel::setResults(std::vector<SearchResult> results) {
    results_ = std::move(results);
    // No comparison is made here: each call counts as a new list, even an equal one. Both members
    // are in place before the first signal goes out.
    ++resultsVersion_;  // unsigned: wraps
    emit resultsChanged();
    emit resultsVersionChanged();
}

void SearchModel::setSelection(int selection) {
    assign(this, selection_, selection, &SearchModel::selectionChanged);
}

void SearchModel::setSearching(bool searching) {
    assign(this, searching_, searching, &SearchModel::searchingChanged);
}

void SearchModel::setActiveFilters(const QStringList& filters) {
    assign(this, activeFilters_, filters, &SearchModel::activeFiltersChanged);
}

void SearchModel::setUnmatchedTerms(const QStringList& terms) {
    assign(this, unmatchedTerms_, terms, &SearchModel::unmatchedTermsChanged);
}

void SearchModel::setCodeHidden(int codeHidden) {
    assign(this, codeHidden_, codeHidden, &SearchModel::codeHiddenChanged);
}

void SearchModel::setCodeScope(bool codeScope) {
    assign(this, codeScope_, codeScope, &SearchModel::codeScopeChanged);
}

void SearchModel::setSearchError(const std::optional<QString>& error) {
    assign(this, searchError_, error, &SearchModel::searchErrorChanged);
}

void SearchModel::setPreparation(const std::optional<SetupStage>& preparation) {
    // Read before preparation_ is replaced, because the search below depends on the passage from
    // preparing to not preparing.
    const bool wasPreparing = preparation_ && isPreparing(*preparation_);
    const bool changed = preparation != preparation_;
    preparation_ = preparation;
    if (changed) emit preparationChanged();
    const bool preparing = preparation && isPreparing(*preparation);
    // A step from one preparing stage to the next does not search, only the end of preparation
    // does, so that a query typed in the meantime is answered from the index as it then stands.
    if (wasPreparing && !preparing && !query_.isEmpty()) scheduleSearch();
}

// ---- Searching -------------------------------------------------------------------

QString SearchModel::effectiveQuery() const {
    // A kind the person typed wins over the scope. With the scope on, "parser" is searched as
    // "type:code parser", while a query that already names a kind goes out unchanged.
    if (codeScope_ && QueryFilters::parse(query_.toStdString()).kinds.empty()) return "type:code " + query_;
    return query_;
}

// Tests the typed text and not effectiveQuery(), so the scope's prefix cannot make a short query
// long enough. Spaces around it do not count: " a " is too short, "ab" will do.
bool SearchModel::hasSearchableQuery() const { return Text::graphemeCount(Text::trimmed(query_.toStdString())) > 1; }

// Replaces the pending search by one for the present query, or clears the list at once when the
// query is too short. searching_ is set here already, so it covers the debounce wait as well as
// the search.
void SearchModel::scheduleSearch() {
    if (searchTask_) searchTask_->request_stop();
    searchTask_.reset();
    const QString effective = effectiveQuery();
    selectionTouched_ = false;
    followedFile_.reset();
    if (hasSearchableQuery()) {
        // An answer can arrive although its search was stopped too late to be cancelled; the
        // number lets runSearch() tell that it belongs to an older query.
        const std::uint64_t generation = ++generation_;
        setSearching(true);
        // Copies of a stop_source share one state, so a stop requested through searchTask_ reaches
        // the token given to the coroutine.
        std::stop_source task;
        searchTask_ = task;
        Tasks::start(this, [effective, generation, token = task.get_token()](QPointer<SearchModel> self) {
            // runSearch() takes its arguments by value, so they live in the coroutine's frame. The
            // captures of this lambda need not last beyond the first suspension.
            return runSearch(self, effective, generation, token);
        });
        return;
    }
    // generation_ need not rise here: the stop requested above already makes runSearch() drop its
    // answer.
    setResults({});
    setSelection(0);
    setSearching(false);
    setActiveFilters({});
    setUnmatchedTerms({});
}

// Repeats the present query and keeps the person's place. If the selected file stands in row 3 and
// the new answer has it in row 5, row 5 is selected.
void SearchModel::searchAgain() {
    if (!hasSearchableQuery()) return;
    // While a keystroke's search is pending, the list shown is the last
    // query's: where its selected file lands in the new list says nothing,
    // and the new list keeps the selected row as any keystroke's does.
    const std::optional<SearchResult> shown = answeredQuery_ == effectiveQuery() ? current() : std::nullopt;
    const std::optional<std::int64_t> followed = shown ? std::optional(shown->fileID) : followedFile_;
    const bool touched = selectionTouched_;
    // scheduleSearch() clears both marks, so they are saved before this call and put back after
    // it.
    scheduleSearch();
    selectionTouched_ = touched;
    followedFile_ = followed;
}

QCoro::Task<> SearchModel::runSearch(QPointer<SearchModel> self, QString effectiveQuery, std::uint64_t generation,
                                     std::stop_token token) {
    // A sleep cut short by cancellation ends here too.
    co_await self->dependencies_.sleep(debounce, token);
    // The model may have been destroyed during the wait, so self is tested before it is used
    // again.
    if (!self || token.stop_requested()) co_return;
    const auto answer = co_await Tasks::resultOf(self->service_.search(effectiveQuery, resultLimit, token));
    // Everything is tested again, since the model may be gone or a newer search begun while the
    // backend worked. The order counts: self must be known to be alive before generation_ is read
    // through it.
    if (!answer || answer->cancelled || !self || token.stop_requested() || generation != self->generation_) co_return;
    self->apply(*answer, effectiveQuery);
}

void SearchModel::apply(SearchAnswer answer, const QString& effectiveQuery) {
    // Counted before the results are moved out of the answer.
    const int count = static_cast<int>(answer.results.size());
    answeredQuery_ = effectiveQuery;
    setResults(std::move(answer.results));
    setCodeHidden(answer.codeHidden);
    setUnmatchedTerms(answer.unmatchedTerms);
    setSearchError(answer.error);
    // Parsed from the effective query, so that the filter put in by the code scope counts as well.
    setActiveFilters(toQStringList(QueryFilters::parse(effectiveQuery.toStdString()).descriptions()));
    // A chosen row is kept as far as the new list allows: row 7 becomes row 4 among five results
    // and row 0 in an empty list. Without a choice the selection returns to the top.
    int selection = selectionTouched_ ? std::min(selection_, std::max(0, count - 1)) : 0;
    // The followed file wins over the row number. If it is no longer in the list, the row worked
    // out above stands, and either way the file is followed for this one answer only.
    if (followedFile_) {
        const auto same = std::find_if(results_.begin(), results_.end(),
                                       [&](const SearchResult& result) { return result.fileID == *followedFile_; });
        if (same != results_.end()) selection = static_cast<int>(same - results_.begin());
        followedFile_.reset();
    }
    setSelection(selection);
    // The list has changed under a pointer that may be at rest. From here hover() needs a real
    // movement away from the recorded spot before it selects.
    suppressHover_ = true;
    recordPointer();
    // Comes last, so that a handler of this signal finds the list and the selection in place.
    setSearching(false);
}

// ---- Index state ---------------------------------------------------------------------

void SearchModel::refreshIndexState() {
    Tasks::start(this, [](QPointer<SearchModel> self) { return runIndexRefresh(self); });
}

QCoro::Task<> SearchModel::runIndexRefresh(QPointer<SearchModel> self) {
    SearchBackend& service = self->service_;  // outlives the model
    // The index is opened only after the embedder has loaded. Each wait is followed by a test of
    // self, because the model can be destroyed during either.
    if (!co_await Tasks::finished(service.loadBestEmbedder()) || !self) co_return;
    const std::optional<SearchState> state = co_await Tasks::resultOf(service.open(service.databasePath()));
    if (!state || !self) co_return;
    // Set before the state is applied, so that handlers of its signals already complete with the
    // new folder names.
    self->indexedFolderNames_ = service.rootFolderNames();
    self->applyIndexState(*state);
}

void SearchModel::applyIndexState(const SearchState& state) {
    // These defaults serve a missing index. A failed one counts as empty too; only an open index
    // with at least one file does not.
    bool empty = true;
    std::optional<QString> failure;
    bool fullDisk = false;
    bool notWritable = false;
    QString summary;
    if (const auto* ready = std::get_if<SearchStates::Ready>(&state)) {
        empty = ready->files == 0;
        summary = QString("%1 files \u00b7 %2 chunks").arg(grouped(ready->files), grouped(ready->chunks));
    } else if (const auto* failed = std::get_if<SearchStates::Failed>(&state)) {
        failure = failed->text;
        fullDisk = failed->diskFull;
        notWritable = failed->notWritable;
        // When both flags are set, the full disk is the one named.
        summary = fullDisk      ? QStringLiteral("The disk holding the index is full")
                  : notWritable ? QStringLiteral("Quarn cannot write its index")
                                : QStringLiteral("The index is damaged");
    } else {
        summary = "No index yet";
    }
    assign(this, isEmptyIndex_, empty, &SearchModel::isEmptyIndexChanged);
    // The database's own words go to standard error, once for each new reason.
    if (failure && failure != indexFailure_)
        std::fprintf(stderr, "quarn-app: the index could not be opened: %s\n", failure->toUtf8().constData());
    indexFailedForFullDisk_ = fullDisk;  // before the signal, which its readers follow
    indexFailedForWriting_ = notWritable;
    assign(this, indexFailure_, failure, &SearchModel::indexFailureChanged);
    assign(this, indexSummary_, summary, &SearchModel::indexSummaryChanged);
}

void SearchModel::setIndexAdvice(const std::optional<QString>& advice) {
    // This raises the failure's signal, so a handler of indexFailureChanged has to read the advice
    // as well.
    assign(this, indexAdvice_, advice, &SearchModel::indexFailureChanged);
}

// ---- Selection -----------------------------------------------------------------------

void SearchModel::recordPointer() { lastMouseLocation_ = dependencies_.pointer(); }

void SearchModel::moveSelection(int step) {
    if (results_.empty()) return;
    selectionTouched_ = true;
    // The keyboard takes over from the pointer: a row that scrolls under a resting pointer must
    // not win the selection back.
    suppressHover_ = true;
    recordPointer();
    const long long last = static_cast<long long>(results_.size()) - 1;
    // Computed in long long so that a large step cannot overflow. From row 2 of five, a step of 10
    // ends at row 4 and a step of -10 at row 0.
    setSelection(static_cast<int>(std::clamp<long long>(static_cast<long long>(selection_) + step, 0, last)));
    followSelection();
}

void SearchModel::followSelection() {
    // While a repeated search is pending, a new choice replaces the file to look for in its
    // answer. Both callers have a valid row selected by then.
    if (followedFile_) followedFile_ = results_[static_cast<std::size_t>(selection_)].fileID;
}

void SearchModel::hover(std::int64_t fileID) {
    const QPointF pointer = dependencies_.pointer();
    const double travel = QLineF(lastMouseLocation_, pointer).length();
    // Travel is measured from the last recorded spot, which an early return leaves alone, so slow
    // movement adds up: 0.4 is ignored, but another 0.4 in the same direction makes 0.8 and
    // passes. While suppressHover_ holds, the distance must reach hoverThreshold_ too.
    if (travel <= 0.5) return;
    if (suppressHover_ && travel < hoverThreshold_) return;
    lastMouseLocation_ = pointer;
    suppressHover_ = false;
    const auto row = std::find_if(results_.begin(), results_.end(),
                                  [fileID](const SearchResult& result) { return result.fileID == fileID; });
    // The file may have left the list; the movement still counts, but the selection stays.
    if (row == results_.end()) return;
    selectionTouched_ = true;
    setSelection(static_cast<int>(row - results_.begin()));
    followSelection();
}

void SearchModel::forceHoverForTesting(std::int64_t fileID) {
    suppressHover_ = false;
    // hover() still asks for more than 0.5 of travel, now measured from the origin, so a pointer
    // at (0, 0) selects nothing.
    lastMouseLocation_ = QPointF(0, 0);
    hover(fileID);
}

void SearchModel::reset() {
    // Goes first: an empty query makes scheduleSearch() stop the pending search, so no late answer
    // fills the list again.
    setQuery(QString());
    setResults({});
    setSelection(0);
    setSearching(false);
    setCodeScope(false);
    setActiveFilters({});
    selectionTouched_ = false;
    suppressHover_ = true;
    recordPointer();
}

std::optional<QString> SearchModel::completion() const {
    // The completion compares lower-cased typing with the candidates as they
    // are, and the folder filter ignores case: offer the names lower-cased.
    std::vector<std::string> folders;
    for (const QString& name : indexedFolderNames_) folders.push_back(Text::lowercased(name.toStdString()));
    const auto suffix = QueryFilters::completion(query_.toStdString(), folders);
    if (!suffix) return std::nullopt;
    return QString::fromStdString(*suffix);
}

void SearchModel::acceptCompletion() {
    // Only the missing end is appended, and through setQuery(), so the completed text is searched
    // like typed text.
    if (const std::optional<QString> suffix = completion()) setQuery(query_ + *suffix);
}

void SearchModel::toggleCodeScope() {
    setCodeScope(!codeScope_);
    // The scope changes the effective query but not query_, so setQuery() is not involved and the
    // search has to be scheduled here.
    scheduleSearch();
}

// ---- Opening ---------------------------------------------------------------------------

std::optional<SearchResult> SearchModel::current() const {
    // setSelection() stores its number unchecked, so the range is tested here: -1, or any row of
    // an empty list, gives none.
    if (selection_ < 0 || selection_ >= static_cast<int>(results_.size())) return std::nullopt;
    return results_[static_cast<std::size_t>(selection_)];
}

std::optional<QString> SearchModel::projectRoot(const SearchResult& result) {
    const auto root = ProjectRoots::root(result.path, std::nullopt, projectRootCache_);
    if (!root) return std::nullopt;
    return QString::fromStdString(*root);
}

void SearchModel::openSelected() {
    const auto result = current();
    if (!result) return;
    // The path keeps its bytes: a name that is not UTF-8 still names the file.
    const std::filesystem::path path(result->path);
    // Code goes to an editor first. If none takes it, it is handled below like any other file.
    if (result->isCode && dependencies_.openInEditor(QString::fromStdString(result->path), projectRoot(*result))) return;
    if (OpenSafety::revealsInsteadOfOpening(path)) {
        dependencies_.workspace->reveal(path);
    } else {
        // A failure reaches the workspace's failure handler.
        static_cast<void>(dependencies_.workspace->open(path));
    }
}

std::optional<QString> SearchModel::openPlan() {
    const auto result = current();
    if (!result || !result->isCode) return std::nullopt;
    // Asks with the same path and project root that openSelected() hands to the editor.
    const auto plan = dependencies_.editorPlan(QString::fromStdString(result->path), projectRoot(*result));
    if (!plan) return std::nullopt;
    const bool tab = plan->placement == EditorPlacement::tabInProjectWindow ||
                     plan->placement == EditorPlacement::tabInCurrentWindow;
    return plan->editorShortName + " \u00b7 " + (tab ? "new tab" : "new window");
}

// ---- Preparation notice -----------------------------------------------------------------

QString SearchModel::preparationHeadline() const {
    // An empty string means no headline: either nothing is being prepared, or the stage is neither
    // downloading nor indexing.
    if (!preparation_) return {};
    if (std::holds_alternative<SetupStages::Downloading>(*preparation_)) return "Getting ready to search";
    if (std::holds_alternative<SetupStages::Indexing>(*preparation_)) return "Reading your files";
    return {};
}

std::optional<QString> SearchModel::preparationSummary() const {
    if (!preparation_) return std::nullopt;
    // get_if() takes a pointer to the variant inside the optional, hence &*, and gives null for
    // another stage instead of throwing. The stages tested are those of preparationHeadline(), so
    // headline and summary appear together.
    if (const auto* download = std::get_if<SetupStages::Downloading>(&*preparation_)) return downloadSummary(*download);
    if (const auto* indexing = std::get_if<SetupStages::Indexing>(&*preparation_)) return indexingSummary(*indexing);
    return std::nullopt;
}

}  // namespace quarn
