/*
 * Turns a State snapshot into the rows of the tray menu and their texts. build() adds the rows in
 * order, through addLine() for disabled text and addItem() for rows that act, and takes the
 * watching line from watchStatus(). That function tests the state case by case and returns at the
 * first that fits, with waitingForRoom() and relativeTime() supplying endings. refreshTimes()
 * later finds the same row by its object name and asks watchStatus() again, so both word it alike.
 */
#include "QuarnApp/Shell/StatusMenu.hpp"

#include <QDir>
#include <QLocale>
#include <QMenu>
#include <cmath>
#include <memory>
#include <unicode/reldatefmt.h>

#include "QuarnKit/Pipeline/IndexReport.hpp"

namespace quarn::StatusMenu {
namespace {

QString plain(std::int64_t number) { return QString::number(number); }

QString folders(std::size_t count) {
    return QStringLiteral("Watching %1 %2").arg(plain(std::int64_t(count)), count == 1 ? "folder" : "folders");
}

// Counts present roots only, so no root is counted both here and in missing().
std::size_t unreadable(const State& state) {
    return std::size_t(std::count_if(state.watchedRoots.begin(), state.watchedRoots.end(),
                                     [](const auto& root) { return root.present && !root.readable; }));
}

std::size_t missing(const State& state) {
    return std::size_t(std::count_if(state.watchedRoots.begin(), state.watchedRoots.end(),
                                     [](const auto& root) { return !root.present; }));
}

QAction* addLine(QMenu& menu, const QString& text) {
    QAction* line = menu.addAction(text);
    line->setEnabled(false);
    return line;
}

void addItem(QMenu& menu, const QString& text, const std::function<void()>& action, QKeySequence keys = {}) {
    QAction* item = menu.addAction(text);
    item->setShortcut(keys);
    // The lambda holds its own copy of `action`, so the Actions given to build() need not outlive
    // that call. An empty function leaves a row that does nothing when chosen.
    QObject::connect(item, &QAction::triggered, item, [action] {
        if (action) action();
    });
}

// The object name that marks the watching line, the one row whose text
// changes with the clock.
const QString kWatchLine = QStringLiteral("watchStatus");

QString folderLine(const IndexWatcher::WatchedRoot& root) {
    const QString path = displayPath(root.path);
    if (!root.present) return QStringLiteral("   \u26A0 %1  \u2014 missing").arg(path);
    return root.readable ? QStringLiteral("   ") + path : QStringLiteral("   \u26A0 %1  \u2014 no access").arg(path);
}

}  // namespace

QString displayPath(const std::string& path) {
    const QString text = QString::fromUtf8(path.data(), qsizetype(path.size()));
    const QString home = QDir::homePath();
    if (text == home) return QStringLiteral("~");
    // Comparing with the slash added keeps similar names apart: with home "/home/u", "/home/u/x"
    // becomes "~/x" while "/home/u2/x" stays whole. mid() starts at the slash, so it is kept.
    if (!home.isEmpty() && home != QStringLiteral("/") && text.startsWith(home + '/'))
        return QStringLiteral("~") + text.mid(home.size());
    return text;
}

QString relativeTime(double at, double now) {
    const double offset = at - now;
    const double magnitude = std::fabs(offset);
    struct Unit {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    // Ordered from largest to smallest, because the loop below takes the first unit that fits;
    // seconds must stay last as the fallback for offsets under one second.
    static constexpr Unit kUnits[] = {{7 * 86400.0, UDAT_REL_UNIT_WEEK}, {86400.0, UDAT_REL_UNIT_DAY},
                                      {3600.0, UDAT_REL_UNIT_HOUR},      {60.0, UDAT_REL_UNIT_MINUTE},
                                      {1.0, UDAT_REL_UNIT_SECOND}};
    Unit chosen = kUnits[4];
    for (const Unit& unit : kUnits) {
        if (magnitude >= unit.seconds) {
            chosen = unit;
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(QLocale().name().toUtf8().constData());
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE,
                                             status);
    icu::UnicodeString text;
    // Truncation never rounds up into the next unit: 3599 seconds ago gives -59 minutes, not -60.
    // The sign carries the direction, so `at` 1000 and `now` 1300 give -5 minutes, a time in the
    // past.
    formatter.format(std::trunc(offset / chosen.seconds), chosen.unit, text, status);
    if (U_FAILURE(status)) return {};
    // Both types hold UTF-16 units, and this constructor copies them, so the result does not
    // depend on `text`.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// "1 folder and 2 changes wait for room on the disk", or empty when nothing
// waits.
QString waitingForRoom(const State& state) {
    QStringList parts;
    const auto count = [](std::int64_t n, const char* one, const char* many) {
        return plain(n) + ' ' + QString::fromUtf8(n == 1 ? one : many);
    };
    if (state.waitingFolders > 0) parts << count(std::int64_t(state.waitingFolders), "folder", "folders");
    if (state.waitingChanges > 0) parts << count(state.waitingChanges, "change", "changes");
    if (parts.isEmpty()) return {};
    // The verb follows the sum of both counts: one folder alone "waits", but one folder and one
    // change make 2 and "wait".
    const bool one = state.waitingFolders + std::size_t(state.waitingChanges) == 1;
    return parts.join(QStringLiteral(" and ")) + (one ? QStringLiteral(" waits") : QStringLiteral(" wait")) +
           QStringLiteral(" for room on the disk");
}

QString watchStatus(const State& state, double now) {
    // Tested first, so with watching off neither missing folders nor waiting work is mentioned.
    if (!state.watchFiles) return QStringLiteral("Watching is off · updates are manual");
    if (state.watcherStarting) return QStringLiteral("Waiting for folder permission…");
    // A missing folder is not watched: it is counted apart, after the rest,
    // and what waits for room on the disk after that.
    const std::size_t gone = missing(state);
    // Unreadable folders stay in this count. Of 5 roots with 1 missing and 2 unreadable, the line
    // reads "Watching 4 · 2 blocked by the system · 1 missing".
    const std::size_t count = state.watchedRoots.size() - gone;
    const QString missingPart = gone > 0 ? QStringLiteral(" · %1 missing").arg(plain(std::int64_t(gone))) : QString();
    const QString waits = waitingForRoom(state);
    const QString waitsPart = waits.isEmpty() ? QString() : QStringLiteral(" · ") + waits;
    if (count == 0) return QStringLiteral("Not watching any folder") + missingPart + waitsPart;
    if (const std::size_t blocked = unreadable(state); blocked > 0)
        return QStringLiteral("Watching %1 · %2 blocked by the system").arg(plain(std::int64_t(count)),
                                                                           plain(std::int64_t(blocked))) +
               missingPart;
    // The last batch is told only when nothing is missing or waiting, which keeps the line short
    // and puts the trouble first.
    if (!state.lastWatcherUpdate || gone > 0 || !waits.isEmpty()) return folders(count) + missingPart + waitsPart;
    const WatcherUpdate& update = *state.lastWatcherUpdate;
    QStringList parts;
    if (update.indexed > 0) parts << plain(update.indexed) + QStringLiteral(" updated");
    if (update.removed > 0) parts << plain(update.removed) + QStringLiteral(" removed");
    const QString when = relativeTime(update.at, now);
    // With 3 indexed, none removed and a batch five minutes old, this gives "3 updated" followed
    // by the time; with both counts 0, the time stands alone.
    const QString changes = parts.isEmpty() ? when : parts.join(QStringLiteral(", ")) + ' ' + when;
    return folders(count) + QStringLiteral(" · ") + changes;
}

void build(QMenu& menu, const State& state, const Actions& actions, double now) {
    // A shortcut the desktop refused is named, so that nobody presses it in
    // vain; its keys are not shown as the row's.
    const QString search = state.unavailableShortcut
                               ? QStringLiteral("Search… (%1 is unavailable)").arg(*state.unavailableShortcut)
                               : QStringLiteral("Search…");
    addItem(menu, search, actions.showOverlay, state.unavailableShortcut ? QKeySequence() : state.searchKey);
    menu.addSeparator();
    if (state.indexProgress) {
        addLine(menu, *state.indexProgress);
        addItem(menu, QStringLiteral("Stop Indexing"), actions.stopIndexing);
    } else {
        QString summary = state.indexSummary.isEmpty() ? QStringLiteral("No index") : state.indexSummary;
        // Each later assignment overrides the one before: the disk notice replaces the summary, a
        // blocked repair replaces the notice, and rebuild progress, when set, wins over them all.
        if (state.diskFull || state.waitingChanges > 0 || state.waitingFolders > 0)
            summary = QString::fromUtf8(kDiskFullNotice);
        if (state.repairBlocked) summary = *state.repairBlocked;
        addLine(menu, state.rebuildProgress.value_or(summary));
        addItem(menu, QStringLiteral("Index a Folder…"), actions.chooseFolder);
    }
    addLine(menu, watchStatus(state, now))->setObjectName(kWatchLine);
    // Six watched folders give four lines here and then "and 2 more…", which can be clicked,
    // unlike the folder lines.
    for (std::size_t i = 0; i < std::min(kFolderLines, state.watchedRoots.size()); ++i)
        addLine(menu, folderLine(state.watchedRoots[i]));
    if (state.watchedRoots.size() > kFolderLines) {
        const auto more = std::int64_t(state.watchedRoots.size() - kFolderLines);
        addItem(menu, QStringLiteral("   and %1 more…").arg(plain(more)), actions.showFolderSettings);
    }
    // A missing folder alone does not bring up this row, since unreadable() leaves it out.
    if (unreadable(state) > 0) addItem(menu, QStringLiteral("Grant Folder Access…"), actions.openPrivacySettings);
    menu.addSeparator();
    addItem(menu, QStringLiteral("Settings…"), actions.showSettings);
    addItem(menu, QStringLiteral("Setup Assistant…"), actions.showOnboarding);
    menu.addSeparator();
    addItem(menu, QStringLiteral("Quit Quarn"), actions.quit);
}

void refreshTimes(QMenu& menu, const State& state, double now) {
    // Only the text of the existing action is set, so the row keeps its place and its disabled
    // state.
    for (QAction* row : menu.actions())
        if (row->objectName() == kWatchLine) row->setText(watchStatus(state, now));
}

}  // namespace quarn::StatusMenu
