/*
 * Turns the outcome of checks into one-line records, keeps them in order and hands them to the
 * sink as UTF-8. check() formats its line and passes it to note(), which escapes, keeps and writes
 * it. The verdict and the summary read only the kept lines, so the text of a line is the sole
 * record of whether its check passed.
 */
#include "QuarnApp/SelfCheck/CheckRecorder.hpp"

#include <cerrno>
#include <unistd.h>

namespace quarn {

CheckRecorder::CheckRecorder(Sink sink) : sink_(std::move(sink)) {}

QString CheckRecorder::line(bool passed, const QString& label, const QString& detail) {
    QString text = (passed ? QStringLiteral("PASS  ") : QStringLiteral("FAIL  ")) + label;
    if (!detail.isEmpty()) text += QStringLiteral("  \u2014 ") + detail;
    return text;
}

QString CheckRecorder::escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        // A valid pair is copied whole and the index moves past its second half. Testing for it
        // first leaves only lone surrogates to the next branch.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (c.isSurrogate()) {
            out += QChar(QChar::ReplacementCharacter);
        } else if (u == u'\n') {
            out += QLatin1String("\\n");
        } else if (u == u'\r') {
            out += QLatin1String("\\r");
        } else if (u == u'\t') {
            out += QLatin1String("\\t");
        } else if (u < 0x20 || u == 0x7F) {
            // Padded to two digits: a bell (7) becomes \x07, DEL becomes \x7F.
            out += QLatin1String("\\x") + QString::number(u, 16).toUpper().rightJustified(2, u'0');
        } else {
            out += c;
        }
    }
    return out;
}

void CheckRecorder::check(bool passed, const QString& label, const QString& detail) {
    note(line(passed, label, detail));
}

void CheckRecorder::note(const QString& line) {
    // Escaped before the line feed is added, so the only raw line feed written is the one that
    // ends the line.
    const QString recorded = escaped(line);
    lines_.append(recorded);
    write(recorded + u'\n');
}

void CheckRecorder::keep(const QString& line) { lines_.append(escaped(line)); }

CheckRecorder::Check CheckRecorder::checker() {
    return [this](bool passed, const QString& label, const QString& detail) { check(passed, label, detail); };
}

int CheckRecorder::verdict() const {
    for (const QString& kept : lines_) {
        // Lines from keep() and note() count too if they begin this way; with no lines kept the
        // verdict is 0.
        if (kept.startsWith(QLatin1String("FAIL"))) return 1;
    }
    return 0;
}

QString CheckRecorder::summary() const { return u'\n' + lines_.join(u'\n') + QStringLiteral("\n\n"); }

void CheckRecorder::writeSummary() const { write(summary()); }

void CheckRecorder::write(const QString& text) const {
    const QByteArray bytes = text.toUtf8();
    sink_(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

void CheckRecorder::writeToStandardError(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        // An interrupted call wrote nothing, so the same bytes are tried again.
        if (written < 0 && errno == EINTR) continue;
        // Any other error, or a write of zero bytes, drops the rest instead of looping forever.
        if (written <= 0) return;
        bytes.remove_prefix(std::size_t(written));
    }
}

}  // namespace quarn
