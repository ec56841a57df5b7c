/*
 * Appends JSON entries to a log file and turns D-Bus values into the JSON those entries hold.
 * Conversion is a mutual recursion: jsonFromDBus() handles values Qt has already decoded, and
 * passes containers still in wire form to jsonFromArgument(), which reads them element by element
 * and hands basic values and unwrapped variants back. Reading a QDBusArgument moves its position,
 * so each branch must consume exactly the one value it stands on.
 */
#include "CallLog.hpp"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace quarn::fake {

CallLog::CallLog(const QString& path) : file_(path) {
    // If the opening fails, the file stays closed and write() drops its entries, just as with an
    // empty path.
    if (!path.isEmpty()) file_.open(QIODevice::WriteOnly | QIODevice::Append);
}

void CallLog::write(QJsonObject entry) {
    if (!file_.isOpen()) return;
    entry.insert("time", static_cast<double>(QDateTime::currentMSecsSinceEpoch()));
    // Compact JSON has no line breaks of its own and escapes those inside strings, so each entry
    // stays on one line.
    file_.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    file_.flush();
}

namespace {

QJsonValue jsonFromArgument(const QDBusArgument& argument);

// A byte array by its size, and, when it is short (a path rather than an
// image), its bytes as text.
QJsonObject bytesJson(const QByteArray& bytes) {
    QJsonObject json{{"bytes", bytes.size()}};
    // A value of 4096 bytes still gets its text; one of 4097 gives only its size.
    if (bytes.size() <= 4096) json.insert("text", QString::fromUtf8(bytes));
    return json;
}

// Reads up to the end of the container the caller has begun; the caller also ends it.
QJsonArray elementsOf(const QDBusArgument& argument) {
    QJsonArray elements;
    while (!argument.atEnd()) elements.append(jsonFromArgument(argument));
    return elements;
}

QJsonValue jsonFromArgument(const QDBusArgument& argument) {
    switch (argument.currentType()) {
    case QDBusArgument::BasicType: {
        QVariant basic = argument.asVariant();
        return jsonFromDBus(basic);
    }
    case QDBusArgument::VariantType: {
        QDBusVariant inner;
        argument >> inner;
        return jsonFromDBus(inner.variant());
    }
    case QDBusArgument::ArrayType: {
        // Tested before beginArray(), since the bytes are extracted as one whole array, not as a
        // list of numbers.
        if (argument.currentSignature() == "ay") {
            QByteArray bytes;
            argument >> bytes;
            return bytesJson(bytes);
        }
        argument.beginArray();
        QJsonArray elements = elementsOf(argument);
        argument.endArray();
        return elements;
    }
    case QDBusArgument::StructureType: {
        argument.beginStructure();
        QJsonArray fields = elementsOf(argument);
        argument.endStructure();
        return fields;
    }
    case QDBusArgument::MapType: {
        QJsonObject map;
        argument.beginMap();
        while (!argument.atEnd()) {
            argument.beginMapEntry();
            const QJsonValue key = jsonFromArgument(argument);
            // JSON keys must be strings, so a numeric key 7 becomes "7". The key is read in its
            // own statement first because it precedes its value in the entry.
            map.insert(key.isString() ? key.toString() : QString::number(key.toDouble()),
                       jsonFromArgument(argument));
            argument.endMapEntry();
        }
        argument.endMap();
        return map;
    }
    default:
        // Without this read the position would not advance, and the atEnd() loops around it would
        // never finish.
        argument.asVariant();  // skip what cannot be shown
        return QJsonValue::Null;
    }
}

}  // namespace

QJsonValue jsonFromDBus(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return jsonFromArgument(value.value<QDBusArgument>());
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return jsonFromDBus(value.value<QDBusVariant>().variant());
    if (value.userType() == qMetaTypeId<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    if (value.userType() == qMetaTypeId<QDBusSignature>()) return value.value<QDBusSignature>().signature();
    if (value.userType() == QMetaType::QByteArray) return bytesJson(value.toByteArray());
    if (value.userType() == QMetaType::QVariantMap) {
        QJsonObject map;
        const QVariantMap entries = value.toMap();
        for (auto it = entries.begin(); it != entries.end(); ++it) map.insert(it.key(), jsonFromDBus(it.value()));
        return map;
    }
    if (value.userType() == QMetaType::QVariantList) {
        QJsonArray list;
        for (const QVariant& element : value.toList()) list.append(jsonFromDBus(element));
        return list;
    }
    // Basic values and string lists end here; the D-Bus wrapper types are unpacked above because
    // QJsonValue does not know them.
    return QJsonValue::fromVariant(value);
}

}  // namespace quarn::fake
