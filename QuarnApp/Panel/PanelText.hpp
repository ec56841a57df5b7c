// PanelText: small text rules that the panel's pieces share.
//
// Thread safety: pure functions.
#pragma once

#include <QString>

namespace quarn {

// `text` without spaces and tabs at either end; line breaks are kept.
[[nodiscard]] inline QString trimmedSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == ' ' || c == '\t'; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

}  // namespace quarn
