#include "QuarnApp/AppEvents.hpp"

#include <QCoreApplication>

namespace quarn {

AppEvents::AppEvents() {
    // The first use may come from a worker thread; the events belong to the
    // main thread whatever thread made them.
    moveToThread(QCoreApplication::instance()->thread());
}

AppEvents& AppEvents::shared() {
    static AppEvents* events = new AppEvents();  // lives as long as the process
    return *events;
}

void AppEvents::postIndexChanged() {
    QMetaObject::invokeMethod(this, &AppEvents::indexChanged, Qt::QueuedConnection);
}

}  // namespace quarn
