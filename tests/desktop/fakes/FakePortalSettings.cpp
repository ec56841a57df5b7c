/*
 * Serves desktop settings from an in-memory table of namespaces, keys and typed values. Reads of a
 * single key share one lookup, which itself sends the error reply for an unknown setting, while
 * reading many filters the table by namespace pattern. A change made through the control object
 * updates the same table and then notifies clients. The parser at the end turns command-line text
 * into values of the exact type a client expects.
 */
#include "FakePortalSettings.hpp"

#include <stdexcept>

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QJsonArray>

namespace quarn::fake {

FakePortalSettings::FakePortalSettings(QObject* parent, SettingsTable settings, CallLog& log)
    : QDBusAbstractAdaptor(parent), settings_(std::move(settings)), log_(log) {
    // Without this registration Qt D-Bus could not marshal the nested map that ReadAll returns.
    qDBusRegisterMetaType<SettingsTable>();
}

void FakePortalSettings::change(const QString& nameSpace, const QString& key, const QVariant& value) {
    // The table is updated before the signal goes out, so a client that reads again on the signal
    // gets the new value. A namespace or key that is not there yet is created.
    settings_[nameSpace][key] = value;
    log_.write({{"method", "SetSetting"}, {"namespace", nameSpace}, {"key", key}, {"value", jsonFromDBus(value)}});
    emit SettingChanged(nameSpace, key, QDBusVariant(value));
}

QVariant FakePortalSettings::lookUp(const QDBusMessage& message, const QString& nameSpace, const QString& key) {
    log_.write({{"method", message.member()}, {"namespace", nameSpace}, {"key", key}});
    const auto group = settings_.constFind(nameSpace);
    if (group == settings_.constEnd() || !group->contains(key)) {
        // This stops Qt from sending the slot's return value as a reply of its own. The caller
        // gets just the error below, and the empty value returned here never reaches the bus.
        message.setDelayedReply(true);
        QDBusConnection::sessionBus().send(
            message.createErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found"));
        return {};
    }
    return group->value(key);
}

QDBusVariant FakePortalSettings::Read(const QString& nameSpace, const QString& key, const QDBusMessage& message) {
    return QDBusVariant(QVariant::fromValue(QDBusVariant(lookUp(message, nameSpace, key))));
}

QDBusVariant FakePortalSettings::ReadOne(const QString& nameSpace, const QString& key, const QDBusMessage& message) {
    return QDBusVariant(lookUp(message, nameSpace, key));
}

namespace {

// The portal's namespace patterns: an exact name, or a prefix ending in '*'.
bool matches(const QStringList& patterns, const QString& nameSpace) {
    // An empty list of patterns selects every namespace.
    if (patterns.isEmpty()) return true;
    for (const QString& pattern : patterns) {
        // Dropping the '*' leaves a plain prefix: "org.example.*" matches "org.example.ui" but not
        // "org.example", which lacks the last dot.
        if (pattern.endsWith('*') ? nameSpace.startsWith(pattern.chopped(1)) : nameSpace == pattern)
            return true;
    }
    return false;
}

}  // namespace

SettingsTable FakePortalSettings::ReadAll(const QStringList& namespaces) {
    log_.write({{"method", "ReadAll"}, {"namespaces", QJsonArray::fromStringList(namespaces)}});
    SettingsTable found;
    for (auto it = settings_.constBegin(); it != settings_.constEnd(); ++it) {
        if (matches(namespaces, it.key())) found.insert(it.key(), it.value());
    }
    return found;
}

FakePortalControl::FakePortalControl(QObject* parent, FakePortalSettings& settings)
    : QDBusAbstractAdaptor(parent), settings_(settings) {}

void FakePortalControl::SetSetting(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    settings_.change(nameSpace, key, value.variant());
}

QVariant typedValue(const QString& written) {
    const QString type = written.section(':', 0, 0);
    // Only the first colon separates, so "s:a:b" gives type "s" and text "a:b".
    const QString text = written.section(':', 1);
    bool ok = true;
    QVariant value;
    if (type == "b" && (text == "true" || text == "false")) value = text == "true";
    else if (type == "i") value = text.toInt(&ok);
    else if (type == "u") value = text.toUInt(&ok);
    else if (type == "d") value = text.toDouble(&ok);
    else if (type == "s") value = text;
    else ok = false;
    // The colon check catches a bare "s", which would otherwise pass as an empty string; "s:" is
    // the valid way to write one. A number that does not parse, such as "u:-1", fails through ok.
    if (!ok || !written.contains(':')) throw std::invalid_argument("not a typed value: " + written.toStdString());
    return value;
}

}  // namespace quarn::fake
