// PortalShortcut: one shortcut as the GlobalShortcuts portal passes it, an
// entry of BindShortcuts' a(sa{sv}): its id and its properties
// ("description", "preferred_trigger", ...), with the D-Bus marshalling of
// that structure. Register it with registerPortalShortcutTypes() before the
// first call that carries it.
//
// Thread safety: a plain value; the operators touch only their arguments.
// registerPortalShortcutTypes() may be called from any thread, any number of
// times.
#pragma once

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace quarn {

struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace quarn

Q_DECLARE_METATYPE(quarn::PortalShortcut)

namespace quarn {

// Makes PortalShortcut and lists of it known to Qt's D-Bus marshalling.
inline void registerPortalShortcutTypes() {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

}  // namespace quarn
