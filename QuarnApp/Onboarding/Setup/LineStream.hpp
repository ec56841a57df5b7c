// LineStream and OnceFlag: the two small pieces of shared state of one run of
// the setup helper.
//
// LineStream splits the helper's standard output into lines. Lines end at a
// line feed; a line that is not UTF-8, or is empty once trimmed, is dropped.
// A line longer than kMaxLine bytes is dropped whole, up to its line feed, so
// a helper that writes without line feeds cannot make the buffer grow without
// bound.
//
// OnceFlag lets exactly one of several parties (the launch failure, the
// helper's end, the silence limit) resume the waiting setup.
//
// Thread safety: both are safe to use from any thread; each call holds the
// object's lock for its whole length.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <mutex>

namespace quarn {

class LineStream {
public:
    // The longest line kept, line feed excluded.
    static constexpr qsizetype kMaxLine = 64 * 1024;

    // Appends `bytes` and returns the lines they complete, in order, each
    // trimmed at both ends of white space other than line breaks (a carriage
    // return stays). Bytes after the last line feed wait for the next call.
    [[nodiscard]] QStringList feed(const QByteArray& bytes);

    // The bytes of the unfinished line held now: never above kMaxLine.
    [[nodiscard]] qsizetype buffered();

private:
    std::mutex lock_;
    QByteArray buffer_;      // guarded by lock_: bytes of the unfinished line
    bool dropping_ = false;  // guarded by lock_: the unfinished line is too long
};

class OnceFlag {
public:
    // True for the first caller only; it is the one that resumes.
    [[nodiscard]] bool claim();
    [[nodiscard]] bool used();

private:
    std::mutex lock_;
    bool used_ = false;  // guarded by lock_
};

}  // namespace quarn
