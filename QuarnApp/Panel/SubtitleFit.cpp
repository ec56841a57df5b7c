#include "QuarnApp/Panel/SubtitleFit.hpp"

#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <vector>

namespace quarn::SubtitleFit {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

// Where a word starts (`starts`) or ends in `text`: between white space and
// the rest, so that a word keeps its punctuation ("Hargreaves,"); in text
// written without spaces, wherever the word breaker puts a word's edge.
std::vector<qsizetype> wordEdges(const QString& text, bool starts) {
    std::vector<qsizetype> edges;
    for (qsizetype at = 0; at <= text.size(); ++at) {
        const bool spaceBefore = at == 0 || text[at - 1].isSpace();
        const bool spaceAfter = at == text.size() || text[at].isSpace();
        if (spaceBefore != spaceAfter && spaceAfter != starts) edges.push_back(at);
    }
    if (edges.size() > 2) return edges;
    edges.clear();
    const auto reason = starts ? QTextBoundaryFinder::StartOfItem : QTextBoundaryFinder::EndOfItem;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary()) {
        if (finder.boundaryReasons() & reason) edges.push_back(at);
    }
    return edges;
}

// Where the shown text begins: the first word start at most kLeadCharacters
// before the match, else the start of the word that holds it.
qsizetype leadStart(const QString& text, qsizetype match) {
    if (match <= kLeadCharacters) return 0;
    qsizetype start = 0;
    for (const qsizetype at : wordEdges(text, true)) {
        if (at > match) break;
        start = at;
        if (at >= match - kLeadCharacters) break;
    }
    return start;
}

QString withMarks(bool lead, const QString& text, bool trail) {
    return (lead ? kEllipsis : QString()) + text + (trail ? kEllipsis : QString());
}

// text[start, end) with the marks, cut after a whole word to fit `room`.
QString cutAtWordEnd(const QString& text, qsizetype start, bool lead, bool trail, const QFontMetricsF& metrics,
                     qreal room) {
    const QString whole = withMarks(lead, text.mid(start), trail);
    if (metrics.horizontalAdvance(whole) <= room) return whole;
    std::vector<qsizetype> ends;
    for (const qsizetype at : wordEdges(text, false)) {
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
               const QFontMetricsF& metrics, qreal width) {
    if (snippet.isEmpty()) return shortenedFolder(folder, metrics, width);
    const QString whole = folder + kSeparator + snippet;
    if (metrics.horizontalAdvance(whole) <= width) return whole;

    // The snippet's own marks come off; they are put back where text is left out.
    QString text = snippet;
    bool lead = text.startsWith(kEllipsis);
    if (lead) text.remove(0, 1);
    const bool trail = text.endsWith(kEllipsis);
    if (trail) text.chop(1);
    if (match) {
        const qsizetype shift = lead ? 1 : 0;
        match = Match{std::clamp<qsizetype>(match->first - shift, 0, text.size()),
                      std::clamp<qsizetype>(match->second - shift, 0, text.size())};
    }
    const qsizetype start = match ? leadStart(text, match->first) : 0;
    lead = lead || start > 0;

    // The room the snippet needs: up to the end of the match, or without one
    // half the line, so that a long folder still leaves its words in view.
    const qreal needed =
        match ? metrics.horizontalAdvance(withMarks(lead, text.mid(start, match->second - start), true))
              : std::min(metrics.horizontalAdvance(withMarks(lead, text, trail)), width / 2);
    const QString shownFolder =
        shortenedFolder(folder, metrics, width - metrics.horizontalAdvance(kSeparator) - needed);
    const QString line = shownFolder + kSeparator +
                         cutAtWordEnd(text, start, lead, trail, metrics,
                                      width - metrics.horizontalAdvance(shownFolder + kSeparator));
    return metrics.horizontalAdvance(line) <= width ? line : metrics.elidedText(line, Qt::ElideRight, width);
}

}  // namespace quarn::SubtitleFit
