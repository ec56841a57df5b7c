/*
 * Drives the live panel with posted keys and compares the model, the drawn rows, the preview and
 * the field editor after each action. Keys and redraws are handled while the coroutine is
 * suspended, which is why a pause stands between an action and its check. The drawing side is read
 * through the shared RenderTrace. The editing steps form a chain: copy and cut need the selection
 * made by Ctrl+A, and paste needs what cut left on the clipboard, so one failure can bring on the
 * next.
 */
#include "QuarnApp/SelfCheck/TypingChecks.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

#include "QuarnApp/Panel/OverlayController.hpp"
#include "QuarnApp/Panel/RenderTrace.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/SelfCheck/CheckText.hpp"
#include "QuarnApp/SelfCheck/KeyPoster.hpp"
#include "QuarnApp/SelfCheck/PanelState.hpp"
#include "QuarnApp/SelfCheck/Pause.hpp"
#include "QuarnApp/SelfCheck/Typing.hpp"

namespace quarn::SelfCheck {
namespace {

using std::chrono::milliseconds;

const QString kEdited = QStringLiteral("renovation invoice");

QString queryIs(const SearchModel& model) { return QStringLiteral("query is ") + quoted(model.query()); }

// Steps 1 and 2: typing, then five Down presses in sync.
QCoro::Task<> checkTyping(SearchModel& model, OverlayController& overlay, const KeyPoster& keys,
                          CheckRecorder::Check check) {
    RenderTrace& trace = RenderTrace::shared();
    // Comes before the first key, because the wait below takes rows in the trace as the sign that
    // the typed query was drawn.
    trace.reset();
    auto typing = typeText(keys, QStringLiteral("max ba"), milliseconds(90));
    co_await typing;
    // Not searching is not enough by itself: it also holds before a search has begun, so drawn
    // rows are asked for too.
    auto waiting = pollUntil([&] { return !model.searching() && !trace.renderedRows.empty(); }, milliseconds(5000), milliseconds(50));
    co_await waiting;
    co_await pause(milliseconds(400));
    check(model.query() == QLatin1String("max ba"), QStringLiteral("typed characters reached the field"),
          queryIs(model));
    QStringList misses;
    // Press i has to land on row i, so the selection must start at 0 and the list needs at least
    // six rows.
    for (int i = 1; i <= 5; ++i) {
        keys.post({}, KeyPoster::kDownArrow);
        co_await pause(milliseconds(220));
        const std::optional<int> drawn = trace.renderedSelection;
        // A press counts only when model, drawn row and preview agree. An empty `drawn` equals no
        // number, so a selection that was not drawn is a miss.
        if (model.selection() == i && drawn == model.selection() && samePreview(model, overlay)) continue;
        // Misses are gathered and the presses go on, so the detail shows whether the drawing lags
        // (model=3 drawn=2) or stands still. The last three values go in through one arg() call,
        // so a "%" inside an ID is not taken for a place marker.
        misses.append(QStringLiteral("\u2193%1: model=%2 drawn=%3 preview=%4 expected=%5")
                          .arg(i)
                          .arg(model.selection())
                          .arg(drawn ? QString::number(*drawn) : QStringLiteral("nil"),
                               orNil(overlay.previewedFileID()), orNil(selectedID(model))));
    }
    check(misses.isEmpty(), QStringLiteral("after real typing, arrows move highlight AND preview"),
          misses.isEmpty() ? QStringLiteral("5/5 in sync") : misses.join(QStringLiteral(" | ")));
}

// Steps 3 to 7: the field editor and its editing keys.
QCoro::Task<> checkEditing(SearchModel& model, OverlayController& overlay, const KeyPoster& keys,
                           CheckRecorder::Check check) {
    // Set through the model, not typed: the field has to take the text over during the pause
    // before the editing keys act on it.
    model.setQuery(kEdited);
    co_await pause(milliseconds(600));
    QLineEdit* editor = overlay.fieldEditor();
    check(editor != nullptr, QStringLiteral("search field is being edited"),
          editor ? QStringLiteral("field editor with %1 chars").arg(editor->text().size())
                 : QStringLiteral("no field editor"));
    keys.postCommand(0, QStringLiteral("a"), false);
    co_await pause(milliseconds(250));
    // Fetched again, as the editor may have changed during the pause. A missing one counts as 0
    // selected, against the 18 characters of the edited query.
    editor = overlay.fieldEditor();
    const qsizetype selected = editor ? editor->selectionLength() : 0;
    check(selected == model.query().size(), QStringLiteral("Ctrl+A selects the whole query"),
          QStringLiteral("%1 of %2 characters selected").arg(selected).arg(model.query().size()));
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Emptied first, so that the same text left from earlier cannot pass for a copy.
    clipboard->clear();
    keys.postCommand(8, QStringLiteral("c"), false);
    co_await pause(milliseconds(250));
    check(clipboard->text() == kEdited, QStringLiteral("Ctrl+C copies the selection"),
          QStringLiteral("pasteboard: ") + quoted(clipboard->text()));
    // Relies on the selection outlasting the copy; the text it removes is what Ctrl+V then has to
    // bring back.
    keys.postCommand(7, QStringLiteral("x"), false);
    co_await pause(milliseconds(400));
    check(model.query().isEmpty(), QStringLiteral("Ctrl+X clears the field"), queryIs(model));
    keys.postCommand(9, QStringLiteral("v"), false);
    co_await pause(milliseconds(500));
    check(model.query() == kEdited, QStringLiteral("Ctrl+V pastes it back"), queryIs(model));
}

}  // namespace

QCoro::Task<> runTypingChecks(SearchModel& model, OverlayController& overlay, const KeyPoster& keys,
                              CheckRecorder::Check check) {
    // Awaited to its end before the editing starts, since both groups drive the same field and
    // model.
    co_await checkTyping(model, overlay, keys, check);
    co_await checkEditing(model, overlay, keys, check);
}

}  // namespace quarn::SelfCheck
