// CallLog: the file a fake desktop service writes what it was asked into, one
// JSON object per line, flushed at once, so that a test can read it while the
// fake runs. Each entry carries "time", the wall clock in milliseconds since
// 1970 when it was written (for timings across processes).
//
// Thread safety: used on the fake's main thread only.
#pragma once

#include <QFile>
#include <QJsonObject>
#include <QVariant>

namespace quarn::fake {

class CallLog {
public:
    // Opens `path` for appending; an empty path logs nothing.
    explicit CallLog(const QString& path);

    void write(QJsonObject entry);

private:
    QFile file_;
};

// A value received over D-Bus as JSON: basic values as they are, variants
// unwrapped, arrays and structures as arrays, maps as objects, byte arrays as
// {"bytes": length}.
QJsonValue jsonFromDBus(const QVariant& value);

}  // namespace quarn::fake
