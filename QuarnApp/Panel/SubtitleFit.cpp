#include "QuarnApp/Panel/SubtitleFit.hpp"

#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <vector>

#include "QuarnKit/Support/Language/SpacelessScripts.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::SubtitleFit {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

// Where words start and end in a text, in ascending order.
struct WordEdges {
    std::vector<qsizetype> starts;
    std::vector<qsizetype> ends;
};

// The first code point of the character at `at`.
char32_t codePointAt(const QString& text, qsizetype at) {
    if (text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[at], text[at + 1]);
    return text[at].unicode();
}

// The edges of the words of `text`, between characters (grapheme clusters):
// at white space, so that a word keeps its punctuation ("Hargreaves,"), and
// between any two characters of a script written without spaces, the rule of
// SpacelessScripts::mayCutBetween.
WordEdges wordEdges(const QString& text) {
    WordEdges edges;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    std::optional<char32_t> before;  // the character before `at`; none at the start
    for (qsizetype at = 0; at >= 0 && at < text.size(); at = finder.toNextBoundary()) {
        const char32_t here = codePointAt(text, at);
        const bool cut = !before || SpacelessScripts::mayCutBetween(*before, here);
        if (cut && !Text::isWhitespaceOrNewline(here)) edges.starts.push_back(at);
        if (cut && before && !Text::isWhitespaceOrNewline(*before)) edges.ends.push_back(at);
        before = here;
    }
    if (before && !Text::isWhitespaceOrNewline(*before)) edges.ends.push_back(text.size());
    return edges;
}

QString withMarks(bool lead, const QString& text, bool trail) {
    return (lead ? kEllipsis : QString()) + text + (trail ? kEllipsis : QString());
}

// Where the shown text begins: the first word start at most kLeadCharacters
// before the match from which the text up to `end` (the end of the match's
// word) fits `room`, else the start of the word that holds the match.
qsizetype leadStart(const QString& text, const WordEdges& edges, qsizetype match, qsizetype end, bool lead,
                    const QFontMetricsF& metrics, qreal room) {
    qsizetype holding = 0;
    for (const qsizetype at : edges.starts) {
        if (at > match) break;
        holding = at;
        if (at < match - kLeadCharacters) continue;
        if (metrics.horizontalAdvance(withMarks(lead || at > 0, text.mid(at, end - at), true)) <= room) return at;
    }
    return holding;
}

// text[start, end) with the marks, cut after a whole word to fit `room`.
QString cutAtWordEnd(const QString& text, const WordEdges& edges, qsizetype start, bool lead, bool trail,
                     const QFontMetricsF& metrics, qreal room) {
    const QString whole = withMarks(lead, text.mid(start), trail);
    if (metrics.horizontalAdvance(whole) <= room) return whole;
    std::vector<qsizetype> ends;
    for (const qsizetype at : edges.ends) {
        if (at > start) ends.push_back(at);
    }
    auto cutAt = [&](qsizetype end) { return withMarks(lead, text.mid(start, end - start), true); };
    // Wider with every word, so the last end that fits is found by halving.
    const auto fits = std::partition_point(ends.begin(), ends.end(), [&](qsizetype end) {
        return metrics.horizontalAdvance(cutAt(end)) <= room;
    });
    if (fits == ends.begin()) return metrics.elidedText(whole, Qt::ElideRight, room);
    return cutAt(*(fits - 1));
}

}  // namespace

QString shortenedFolder(const QString& folder, const QFontMetricsF& metrics, qreal width) {
    if (metrics.horizontalAdvance(folder) <= width) return folder;
    const QStringList parts = folder.split('/');
    const QString head = parts.first() + QStringLiteral("/\u2026/");
    for (qsizetype tail = parts.size() - 2; tail >= 1; --tail) {
        const QString candidate = head + parts.mid(parts.size() - tail).join('/');
        if (metrics.horizontalAdvance(candidate) <= width) return candidate;
    }
    const QString last = kEllipsis + '/' + parts.last();
    return metrics.horizontalAdvance(last) <= width ? last : kEllipsis;
}

QString fitted(const QString& folder, const QString& snippet, std::optional<Match> match,
               const QFontMetricsF& metrics, qreal width, const QString& separator) {
    if (snippet.isEmpty()) return shortenedFolder(folder, metrics, width);
    const QString whole = folder + separator + snippet;
    if (metrics.horizontalAdvance(whole) <= width) return whole;

    // The snippet's own marks come off; they are put back where text is left out.
    QString text = snippet;
    bool lead = text.startsWith(kEllipsis);
    if (lead) text.remove(0, 1);
    const bool trail = text.endsWith(kEllipsis);
    if (trail) text.chop(1);
    const WordEdges edges = wordEdges(text);
    // The room the snippet has at the most, its folder given way to "…".
    const qreal widest = width - metrics.horizontalAdvance(kEllipsis + separator);
    qsizetype start = 0;
    qsizetype matchEnd = 0;
    if (match) {
        const qsizetype shift = lead ? 1 : 0;
        const qsizetype first = std::clamp<qsizetype>(match->first - shift, 0, text.size());
        const qsizetype last = std::clamp<qsizetype>(match->second - shift, first, text.size());
        // The end of the word that holds the match's end.
        const auto end = std::lower_bound(edges.ends.begin(), edges.ends.end(), last);
        matchEnd = end == edges.ends.end() ? text.size() : *end;
        start = leadStart(text, edges, first, matchEnd, lead, metrics, widest);
    }
    lead = lead || start > 0;

    // The room the snippet needs: up to the end of the match's word, or
    // without one half the line, so that a long folder still leaves its words
    // in view.
    const qreal needed =
        match ? metrics.horizontalAdvance(withMarks(lead, text.mid(start, matchEnd - start), true))
              : std::min(metrics.horizontalAdvance(withMarks(lead, text, trail)), width / 2);
    const QString shownFolder =
        shortenedFolder(folder, metrics, width - metrics.horizontalAdvance(separator) - needed);
    const QString line = shownFolder + separator +
                         cutAtWordEnd(text, edges, start, lead, trail, metrics,
                                      width - metrics.horizontalAdvance(shownFolder + separator));
    return metrics.horizontalAdvance(line) <= width ? line : metrics.elidedText(line, Qt::ElideRight, width);
}

}  // namespace quarn::SubtitleFit
