// FileFacts: what the file system says of a file, as the texts the preview
// shows: its size, its modification time, its kind and, for a picture, its
// pixel size.
//
// Invariants:
//   1. Size, time and kind come from ResourceValues (statx, a link in the last
//      component not followed) and the file's name. The kind is the type's
//      description: by name, else (for a regular file) by its first bytes;
//      when the file cannot be examined, the upper-cased extension.
//   2. The file is opened only when it is a regular file, checked first and
//      then opened without blocking (FileReader's rule): a FIFO or device
//      named like a picture never blocks. Only a picture's header is read for
//      its pixel size, and at most a few KiB to tell an unnamed kind.
//   3. Construction never fails: what cannot be read takes its fallback ("—"
//      for the size and the time, no pixel size).
//
// Thread safety: construction reads the file system; any thread. The texts
// follow the default QLocale at construction.
#pragma once

#include <QDateTime>
#include <QString>
#include <filesystem>
#include <optional>

namespace quarn {

struct FileFacts {
    // The text of a missing size or time: an em dash.
    static inline const QString kMissing = QStringLiteral("\u2014");

    QString size = kMissing;              // bytes in decimal units ("1.2 MB")
    QString modified = kMissing;          // medium date, short time
    QString kind;                         // "PNG image", or "PNG" when unknown
    std::optional<QString> dimensions;    // "640 × 480"

    FileFacts() = default;
    // The path is bytes; only the kind's choice reads its name as UTF-8.
    explicit FileFacts(const std::filesystem::path& path);

    // `time` as a medium date and a short time of `locale`: the locale's long
    // date without its weekday and with short month names, then its short time.
    [[nodiscard]] static QString mediumDateShortTime(const QDateTime& time, const QLocale& locale);
    // `bytes` in the locale's decimal (SI) units.
    [[nodiscard]] static QString byteCount(std::int64_t bytes, const QLocale& locale);
};

}  // namespace quarn
