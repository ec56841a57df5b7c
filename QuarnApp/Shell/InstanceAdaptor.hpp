// InstanceAdaptor: the D-Bus face of the running instance, interface
// io.quarn.Quarn on the object /io/quarn/Quarn. Each method emits the matching
// signal of the AppDelegate it is attached to.
//
// D-Bus checks the signature of every call: a call with arguments finds no
// method and is refused with org.freedesktop.DBus.Error.UnknownMethod.
//
// Thread safety: main thread only.
#pragma once

#include <QDBusAbstractAdaptor>

#include "QuarnApp/Shell/AppDelegate.hpp"

namespace quarn {

class InstanceAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.quarn.Quarn")
public:
    // Attaches itself to `delegate`, which owns it.
    explicit InstanceAdaptor(AppDelegate* delegate) : QDBusAbstractAdaptor(delegate), delegate_(delegate) {}

public slots:
    void Activate() { emit delegate_->activateRequested(); }
    void Toggle() { emit delegate_->toggleRequested(); }

private:
    AppDelegate* delegate_;
};

}  // namespace quarn
