// FakePortalSettings: the Settings interface of org.freedesktop.portal.Desktop
// (Read, ReadOne, ReadAll and the SettingChanged signal) over values a test
// sets, on the command line or while the fake runs through the control
// interface io.quarn.test.Portal (SetSetting), which emits SettingChanged as
// the desktop's portal does when a setting changes.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include "CallLog.hpp"

namespace quarn::fake {

using SettingsTable = QMap<QString, QVariantMap>;  // namespace -> key -> value

class FakePortalSettings : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
    Q_PROPERTY(uint version READ version)

public:
    FakePortalSettings(QObject* parent, SettingsTable settings, CallLog& log);

    uint version() const { return 2; }
    void change(const QString& nameSpace, const QString& key, const QVariant& value);

public slots:
    // As the desktop portal has it, Read gives the value wrapped in one more variant.
    QDBusVariant Read(const QString& nameSpace, const QString& key, const QDBusMessage& message);
    QDBusVariant ReadOne(const QString& nameSpace, const QString& key, const QDBusMessage& message);
    SettingsTable ReadAll(const QStringList& namespaces);

signals:
    void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    // The value, or an empty one after answering `message` with NotFound.
    QVariant lookUp(const QDBusMessage& message, const QString& nameSpace, const QString& key);

    SettingsTable settings_;
    CallLog& log_;
};

class FakePortalControl : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.quarn.test.Portal")

public:
    FakePortalControl(QObject* parent, FakePortalSettings& settings);

public slots:
    void SetSetting(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    FakePortalSettings& settings_;
};

// A value written as TYPE:TEXT on a command line: b:true, i:-3, u:3, d:0.5, s:text.
// Throws std::invalid_argument for anything else.
QVariant typedValue(const QString& written);

}  // namespace quarn::fake

Q_DECLARE_METATYPE(quarn::fake::SettingsTable)
