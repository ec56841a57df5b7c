/*
 * Cuts a byte stream that arrives in arbitrary chunks into trimmed text lines. The buffer carries
 * an unfinished line from one feed() to the next: "ab\nc" gives "ab", and a following "d\n" gives
 * "cd". A lock guards this state, and likewise the flag of OnceFlag, so both can be shared between
 * threads.
 */
#include "QuarnApp/Onboarding/Setup/LineStream.hpp"

#include <QStringDecoder>

namespace quarn {
namespace {

// White space other than the line breaks (LF, VT, FF, CR, NEL, LS, PS).
bool isTrimmed(QChar c) {
    const char16_t unit = c.unicode();
    const bool lineBreak = (unit >= 0x0A && unit <= 0x0D) || unit == 0x85 || unit == 0x2028 || unit == 0x2029;
    return c.isSpace() && !lineBreak;
}

// `line` decoded, trimmed of spaces but not of line breaks; empty when it is
// not UTF-8.
QString decodedLine(QByteArrayView line) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(line);
    if (decoder.hasError()) return {};
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin])) ++begin;
    while (end > begin && isTrimmed(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

QStringList LineStream::feed(const QByteArray& bytes) {
    std::lock_guard guard(lock_);
    QStringList lines;
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype feed = bytes.indexOf('\n', from);
        const qsizetype end = feed < 0 ? bytes.size() : feed;
        // Checked before appending, so the buffer never grows past kMaxLine; a line of exactly
        // that length is kept. A longer one is dropped whole, including what later chunks bring of
        // it.
        if (!dropping_ && buffer_.size() + (end - from) > kMaxLine) {
            buffer_.clear();
            buffer_.squeeze();
            dropping_ = true;
        }
        if (!dropping_) buffer_.append(bytes.constData() + from, end - from);
        if (feed < 0) break;
        if (!dropping_) {
            // Decoding waits for the whole line, so a character split between two chunks is joined
            // first.
            QString line = decodedLine(buffer_);
            if (!line.isEmpty()) lines.push_back(std::move(line));
        }
        buffer_.clear();
        // The break ends the dropped line, and the bytes after it start a fresh one.
        dropping_ = false;
        from = feed + 1;
    }
    return lines;
}

qsizetype LineStream::buffered() {
    std::lock_guard guard(lock_);
    return buffer_.size();
}

// Test and set happen under one lock, so of several threads calling at once exactly one gets true.
bool OnceFlag::claim() {
    std::lock_guard guard(lock_);
    if (used_) return false;
    used_ = true;
    return true;
}

bool OnceFlag::used() {
    std::lock_guard guard(lock_);
    return used_;
}

}  // namespace quarn
