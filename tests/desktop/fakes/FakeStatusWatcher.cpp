/*
 * Acts as the system tray's side of the status-notifier protocol and logs what it learns. A
 * registration stores the item under its owner's bus name, subscribes to its change signals and
 * schedules a read of its properties; these give the menu's path, which leads to a read of the
 * menu. Later change signals enter the same chain at the item or at the menu step. Reads are
 * asynchronous, so each step looks the item up again in the shared map, from which it disappears
 * when its owner leaves the bus. Simulated clicks use the paths stored there.
 */
#include "FakeStatusWatcher.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDateTime>
#include <QJsonArray>
#include <QTimer>

namespace quarn::fake {

namespace {

const QString itemInterface = "org.kde.StatusNotifierItem";
const QString menuInterface = "com.canonical.dbusmenu";

// A layout node as it comes from GetLayout, (ia{sv}av), read generically as
// [id, properties, [children...]], reshaped into {id, properties, children}.
QJsonObject menuNode(const QJsonValue& node) {
    // For example, [0, {}, [[1, {"label": "Quit"}, []]]] becomes a node with id 0 whose children
    // hold one node with id 1. A node with an empty third field ends the recursion.
    const QJsonArray fields = node.toArray();
    QJsonArray children;
    for (const QJsonValue& child : fields.at(2).toArray()) children.append(menuNode(child));
    return {{"id", fields.at(0)}, {"properties", fields.at(1)}, {"children", children}};
}

// Makes `call` asynchronously and gives its reply to `handle` on the main thread.
template <typename Handler>
void callAsync(QObject* context, const QDBusMessage& call, Handler handle) {
    // The context owns the watcher, so if the context is destroyed first, the pending call goes
    // with it and the handler does not run on a dead object.
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), context);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, context,
                     [pending, handle](QDBusPendingCallWatcher*) {
                         handle(pending->reply());
                         // The watcher is still emitting its finished signal here, so it must not
                         // be deleted directly.
                         pending->deleteLater();
                     });
}

}  // namespace

FakeStatusWatcher::FakeStatusWatcher(QObject* parent, bool host, CallLog& log)
    : QDBusAbstractAdaptor(parent), host_(host), log_(log) {
    // The watcher needs a connection before it can watch a name. Only disappearance matters, as
    // items announce themselves by registering.
    owners_.setConnection(QDBusConnection::sessionBus());
    owners_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&owners_, &QDBusServiceWatcher::serviceUnregistered, this, &FakeStatusWatcher::dropItem);
}

QStringList FakeStatusWatcher::registeredItems() const {
    QStringList registered;
    // An entry is the owner followed directly by the path, for example ":1.42/StatusNotifierItem",
    // the same form the registration signals carry.
    for (auto it = items_.begin(); it != items_.end(); ++it) registered << it.key() + it->path;
    return registered;
}

void FakeStatusWatcher::RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    // An item names either its bus name (at the standard path) or its path on
    // the caller's own connection.
    const bool isPath = service.startsWith('/');
    QString owner = isPath ? message.service() : service;
    const QString path = isPath ? service : QStringLiteral("/StatusNotifierItem");
    // Signals arrive with the sender's unique name, so the map has to be keyed by it for
    // onItemChanged and onMenuChanged to find the item. If the lookup gives nothing, the name
    // stays as it was given.
    const QString unique = QDBusConnection::sessionBus().interface()->serviceOwner(owner);
    if (!unique.isEmpty()) owner = unique;
    log_.write({{"method", "RegisterStatusNotifierItem"}, {"argument", service}, {"service", owner}, {"path", path}});

    // There is one entry per owner: registering again, even with another path, replaces it and
    // forgets the menu path, which the next read of the properties fills in again.
    items_[owner] = Item{path, {}};
    owners_.addWatchedService(owner);
    auto bus = QDBusConnection::sessionBus();
    // Subscribing before the first read means that a change made in between still leads to a new
    // read. The slot takes the whole message because it needs the sender to know which item
    // changed.
    for (const char* changed : {"NewIcon", "NewToolTip", "NewStatus", "NewTitle", "NewAttentionIcon"})
        bus.connect(owner, path, itemInterface, changed, this, SLOT(onItemChanged(QDBusMessage)));
    emit StatusNotifierItemRegistered(owner + path);
    // Deferred so that the registration call returns before the item is asked for its properties.
    // The owner is captured by value, and readItem copes with an item that has gone by then.
    QTimer::singleShot(0, this, [this, owner] { readItem(owner); });
}

void FakeStatusWatcher::RegisterStatusNotifierHost(const QString& service) {
    log_.write({{"method", "RegisterStatusNotifierHost"}, {"service", service}});
    // Set before the signal, so that a client reading IsStatusNotifierHostRegistered in response
    // sees true.
    host_ = true;
    emit StatusNotifierHostRegistered();
}

void FakeStatusWatcher::readItem(const QString& service) {
    const auto item = items_.constFind(service);
    if (item == items_.constEnd()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, item->path, "org.freedesktop.DBus.Properties", "GetAll");
    call << itemInterface;
    callAsync(this, call, [this, service](const QDBusMessage& reply) {
        // A failed read is logged but the item stays registered, so its next change signal tries
        // again.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            log_.write({{"event", "item"}, {"service", service}, {"error", reply.errorMessage()}});
            return;
        }
        const QJsonObject properties = jsonFromDBus(reply.arguments().at(0)).toObject();
        log_.write({{"event", "item"}, {"service", service}, {"properties", properties}});
        const QString menuPath = properties.value("Menu").toString();
        // The item may have been dropped or registered again while the call was under way, so the
        // iterator from before the call cannot be used here.
        auto found = items_.find(service);
        if (found == items_.end() || menuPath.isEmpty()) return;
        // Properties are read again on each change signal, so this check avoids subscribing anew
        // to a menu path that is already known. The menu itself is read in either case.
        if (found->menuPath != menuPath) {
            found->menuPath = menuPath;
            auto bus = QDBusConnection::sessionBus();
            for (const char* changed : {"LayoutUpdated", "ItemsPropertiesUpdated"})
                bus.connect(service, menuPath, menuInterface, changed, this, SLOT(onMenuChanged(QDBusMessage)));
        }
        readMenu(service);
    });
}

void FakeStatusWatcher::readMenu(const QString& service) {
    const auto item = items_.constFind(service);
    if (item == items_.constEnd() || item->menuPath.isEmpty()) return;
    // As a tray does: AboutToShow first (the menu may update itself), then
    // the layout. Nothing here blocks, so an item that calls the watcher
    // meanwhile is served.
    QDBusMessage aboutToShow = QDBusMessage::createMethodCall(service, item->menuPath, menuInterface, "AboutToShow");
    aboutToShow << 0;
    const QString menuPath = item->menuPath;
    // The reply is not looked at, so the layout is requested even if AboutToShow failed. The menu
    // path is a copy taken before the call, as the entry may be gone by now.
    callAsync(this, aboutToShow, [this, service, menuPath](const QDBusMessage&) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, menuPath, menuInterface, "GetLayout");
        // In the dbusmenu protocol, parent 0 is the root, depth -1 means all levels, and an empty
        // list of names asks for all properties.
        call << 0 << -1 << QStringList();
        callAsync(this, call, [this, service](const QDBusMessage& reply) {
            // A valid reply has two values, the revision and then the root node of the layout.
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
                log_.write({{"event", "menu"}, {"service", service}, {"error", reply.errorMessage()}});
                return;
            }
            log_.write({{"event", "menu"},
                        {"service", service},
                        {"revision", jsonFromDBus(reply.arguments().at(0))},
                        {"layout", menuNode(jsonFromDBus(reply.arguments().at(1)))}});
        });
    });
}

void FakeStatusWatcher::dropItem(const QString& service) {
    const auto item = items_.constFind(service);
    if (item == items_.constEnd()) return;
    // The path is needed for the signal, so the string is built before erase makes the iterator
    // invalid.
    const QString registered = service + item->path;
    items_.erase(item);
    owners_.removeWatchedService(service);
    log_.write({{"event", "unregistered"}, {"service", service}});
    emit StatusNotifierItemUnregistered(registered);
}

void FakeStatusWatcher::onItemChanged(const QDBusMessage& signal) { readItem(signal.service()); }

void FakeStatusWatcher::onMenuChanged(const QDBusMessage& signal) { readMenu(signal.service()); }

// Asking the bus for the owner of a unique name gives that same name, so either kind of name ends
// as a key of items_. For an unknown name the result is empty, and the callers then find no item
// and do nothing.
QString FakeStatusWatcher::ownerOf(const QString& name) const {
    // The test may name the item's well-known name, its owner, or nothing
    // when only one item is registered.
    return name.isEmpty() && items_.size() == 1 ? items_.firstKey()
                                                : QDBusConnection::sessionBus().interface()->serviceOwner(name).value();
}

void FakeStatusWatcher::clickMenuItem(const QString& name, int id) {
    const QString service = ownerOf(name);
    const auto item = items_.constFind(service);
    // A click has no effect until the item's properties have been read and have given a menu path,
    // so a test has to wait for that first.
    if (item == items_.constEnd() || item->menuPath.isEmpty()) return;
    log_.write({{"method", "ClickMenuItem"}, {"service", service}, {"id", id}});
    QDBusMessage event = QDBusMessage::createMethodCall(service, item->menuPath, menuInterface, "Event");
    // The arguments follow the protocol's order: entry id, event type, data and timestamp. The
    // data must be wrapped as a D-Bus variant and the time must be a uint, or the signature would
    // not match.
    event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0))
          << static_cast<uint>(QDateTime::currentSecsSinceEpoch());
    QDBusConnection::sessionBus().asyncCall(event);
}

void FakeStatusWatcher::activateItem(const QString& name) {
    const QString service = ownerOf(name);
    const auto item = items_.constFind(service);
    if (item == items_.constEnd()) return;
    log_.write({{"method", "ActivateItem"}, {"service", service}});
    QDBusMessage activate = QDBusMessage::createMethodCall(service, item->path, itemInterface, "Activate");
    // The two zeros are the screen coordinates x and y of the click. The reply is not waited for,
    // so an error from the item does not show in the log.
    activate << 0 << 0;
    QDBusConnection::sessionBus().asyncCall(activate);
}

FakeStatusWatcherControl::FakeStatusWatcherControl(QObject* parent, FakeStatusWatcher& watcher)
    : QDBusAbstractAdaptor(parent), watcher_(watcher) {}

void FakeStatusWatcherControl::ClickMenuItem(const QString& service, int id) {
    watcher_.clickMenuItem(service, id);
}

void FakeStatusWatcherControl::ActivateItem(const QString& service) { watcher_.activateItem(service); }

}  // namespace quarn::fake
