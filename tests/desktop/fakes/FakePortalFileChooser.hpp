// FakePortalFileChooser: the FileChooser interface of
// org.freedesktop.portal.Desktop. OpenFile logs its arguments and answers, as
// the portal does, with a Response signal on the request's object: the URIs a
// test gave (--choose URI, repeatable) or, with none, a cancel.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

#include "CallLog.hpp"

namespace quarn::fake {

class FakePortalFileChooser : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    Q_PROPERTY(uint version READ version)

public:
    FakePortalFileChooser(QObject* parent, QStringList chosen, CallLog& log);

    uint version() const { return 3; }

public slots:
    QDBusObjectPath OpenFile(const QString& parent_window, const QString& title, const QVariantMap& options,
                             const QDBusMessage& message);

private:
    QStringList chosen_;
    CallLog& log_;
};

}  // namespace quarn::fake
