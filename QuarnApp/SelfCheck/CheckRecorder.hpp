// CheckRecorder: the self-check's record of its checks. Each check becomes one
// line, "PASS" or "FAIL", two spaces, the label and, with a detail, "  — " and
// the detail; the line is kept and at once written to the sink with "\n". At
// the end the kept lines are written again as the summary, and the verdict is
// whether any of them failed.
//
// Labels and details carry outside text (the query, file names, the
// clipboard), so every line is escaped before it is kept: a line feed, carriage
// return or tab becomes "\n", "\r" or "\t", any other C0 control and DEL
// "\xHH", and a lone surrogate U+FFFD (bytes that are not UTF-8 become U+FFFD
// when they turn into text). One recorded check is then always one line of
// output, and no outside text can write a line of its own.
//
// Thread safety: main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string_view>

namespace quarn {

class CheckRecorder {
public:
    // The recorder as the groups of checks receive it.
    using Check = std::function<void(bool passed, const QString& label, const QString& detail)>;
    // Receives each piece of output whole, to be written in one write.
    using Sink = std::function<void(std::string_view bytes)>;

    // Default sink: one write(2) to standard error per piece.
    explicit CheckRecorder(Sink sink = writeToStandardError);

    // Records one check: keeps its line and writes it with "\n" to the sink.
    void check(bool passed, const QString& label, const QString& detail = {});
    // Keeps `line` (escaped) for the summary without writing it.
    void keep(const QString& line);
    // Keeps `line` (escaped), a line that is no check, and writes it with "\n"
    // to the sink.
    void note(const QString& line);
    // check() as a Check. Requires: the recorder outlives the callable.
    [[nodiscard]] Check checker();

    [[nodiscard]] const QStringList& lines() const { return lines_; }
    // 1 when any kept line begins with "FAIL", else 0.
    [[nodiscard]] int verdict() const;
    // "\n", the kept lines joined by "\n", then "\n\n".
    [[nodiscard]] QString summary() const;
    // Writes the summary to the sink in one piece.
    void writeSummary() const;

    // The line of one check, unescaped.
    [[nodiscard]] static QString line(bool passed, const QString& label, const QString& detail);
    // `text` with its control characters escaped (see the top of this file).
    [[nodiscard]] static QString escaped(const QString& text);
    // One write(2) of `bytes` to standard error, repeated for a short write.
    static void writeToStandardError(std::string_view bytes);

private:
    void write(const QString& text) const;

    Sink sink_;
    QStringList lines_;
};

}  // namespace quarn
