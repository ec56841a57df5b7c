// SubtitleFit: a result row's second line, the folder and the snippet, fitted
// into the room of the row so that the words that matched stay in view.
//
// Words end at white space, and between any two characters of a script
// written without spaces (SpacelessScripts::mayCutBetween: Japanese and
// Chinese text is cut between two of its characters, never inside one).
//
// Rules, in order:
// 1. The snippet starts a few words before its first match (at most
//    kLeadCharacters before it, at a word's start, as close to that as leaves
//    the match's word room beside the shortest folder), "…" in front when that
//    leaves text out.
// 2. The folder gives way first: its middle folders become "…", then only
//    "…/" and its last folder remain, then "…", so that the snippet keeps
//    room for the text up to the end of the match's word.
// 3. The snippet is cut at its end, after a whole word, with "…".
// No word is cut in two unless a single word is wider than the whole room.
//
// Thread safety: pure functions of their arguments (font metrics included).
#pragma once

#include <QFontMetricsF>
#include <QString>
#include <optional>
#include <utility>

namespace quarn::SubtitleFit {

// The most characters of context kept before the first match.
inline constexpr qsizetype kLeadCharacters = 24;

// The separator between the folder and the snippet.
inline const QString kSeparator = QStringLiteral("  ·  ");

// The UTF-16 range [first, second) of a match within a snippet.
using Match = std::pair<qsizetype, qsizetype>;

// `folder` then, when `snippet` is not empty, `separator` and the snippet,
// fitted to `width` as measured by `metrics`. `snippet` is flat (one line) and
// may begin or end with "…" where its own text was cut; `match` lies within it.
[[nodiscard]] QString fitted(const QString& folder, const QString& snippet, std::optional<Match> match,
                             const QFontMetricsF& metrics, qreal width, const QString& separator = kSeparator);

// `folder` shortened to `width`: whole middle folders replaced by "…", then
// "…/" and the last folder, and "…" alone where even that is too wide.
[[nodiscard]] QString shortenedFolder(const QString& folder, const QFontMetricsF& metrics, qreal width);

}  // namespace quarn::SubtitleFit
