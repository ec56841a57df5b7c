#include "PortalHotKeyRegistrar.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

#include "Platform/HotKey/KeyCodes.hpp"
#include "Platform/HotKey/KeyboardLayout.hpp"

namespace {

// One entry of BindShortcuts' a(sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace quarn {

namespace {

const QString portal = "org.freedesktop.portal.Desktop";
const QString portalPath = "/org/freedesktop/portal/desktop";
const QString shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
const QString requestInterface = "org.freedesktop.portal.Request";
const QString shortcutID = "search";
constexpr int kAskTimeoutMs = 25'000;

QString newToken() { return QString("quarn%1").arg(QRandomGenerator::global()->generate()); }

QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    return portalPath + "/request/" + sender + "/" + token;
}

}  // namespace

PortalHotKeyRegistrar::PortalHotKeyRegistrar(const QDBusConnection& bus) : bus_(bus) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    bus_.connect(portal, portalPath, shortcutsInterface, "Activated", this, SLOT(onActivated(QDBusMessage)));
}

PortalHotKeyRegistrar::~PortalHotKeyRegistrar() {
    for (const auto& [id, session] : sessions_) closeSession(session);
}

bool PortalHotKeyRegistrar::isAvailable(const QDBusConnection& bus) {
    if (!bus.isConnected()) return false;
    QDBusMessage get = QDBusMessage::createMethodCall(portal, portalPath, "org.freedesktop.DBus.Properties", "Get");
    get << shortcutsInterface << QStringLiteral("version");
    return bus.call(get, QDBus::Block, kAskTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

QString PortalHotKeyRegistrar::trigger(std::uint16_t keyCode, std::uint32_t modifiers) {
    static const std::shared_ptr<const KeyboardLayout> us = makeKeyboardLayout("us");
    const auto keycode = KeyCodes::xKeycode(keyCode);
    const auto name = us && keycode ? us->keysymName(*keycode) : std::nullopt;
    if (!name) return {};
    QStringList parts;
    if (modifiers & KeyCodes::kControl) parts << "CTRL";
    if (modifiers & KeyCodes::kOption) parts << "ALT";
    if (modifiers & KeyCodes::kShift) parts << "SHIFT";
    if (modifiers & KeyCodes::kCommand) parts << "LOGO";
    return (parts << *name).join('+');
}

std::optional<HotKeyRefusal> PortalHotKeyRegistrar::registerKey(std::uint32_t id, std::uint16_t keyCode,
                                                                std::uint32_t modifiers) {
    const QString preferred = trigger(keyCode, modifiers & KeyCodes::kAllModifiers);
    if (preferred.isEmpty()) return HotKeyRefusal::taken;
    const auto session = createSession();
    if (!session) return HotKeyRefusal::taken;
    if (!bind(id, *session, preferred)) {
        closeSession(*session);
        return HotKeyRefusal::taken;
    }
    sessions_[id] = *session;
    return std::nullopt;
}

void PortalHotKeyRegistrar::unregisterKey(std::uint32_t id) {
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return;
    closeSession(found->second);
    sessions_.erase(found);
    std::erase_if(pendingBinds_, [id](const auto& entry) { return entry.second == id; });
}

std::optional<QString> PortalHotKeyRegistrar::createSession() {
    const QString token = newToken();
    const QString handle = requestPath(bus_, token);
    const char* slot = SLOT(onSessionResponse(uint, QVariantMap));
    bus_.connect(portal, handle, requestInterface, "Response", this, slot);
    QDBusMessage call = QDBusMessage::createMethodCall(portal, portalPath, shortcutsInterface, "CreateSession");
    call << QVariantMap{{"handle_token", token}, {"session_handle_token", newToken()}};
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kAskTimeoutMs);
    createdSession_.reset();
    if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == "o" &&
        reply.arguments().at(0).value<QDBusObjectPath>().path() == handle) {
        QEventLoop loop;
        QTimer::singleShot(kAskTimeoutMs, &loop, &QEventLoop::quit);
        waiting_ = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        waiting_ = nullptr;
    }
    bus_.disconnect(portal, handle, requestInterface, "Response", this, slot);
    return std::exchange(createdSession_, std::nullopt);
}

void PortalHotKeyRegistrar::onSessionResponse(uint response, const QVariantMap& results) {
    if (waiting_ == nullptr) return;
    // The handle is a string by the portal's documentation; some portals send
    // an object path.
    const QVariant handle = results.value("session_handle");
    QString session = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : QString();
    if (session.isEmpty()) session = handle.toString();
    if (response == 0 && !session.isEmpty()) createdSession_ = session;
    waiting_->quit();
}

bool PortalHotKeyRegistrar::bind(std::uint32_t id, const QString& session, const QString& preferred) {
    const QString token = newToken();
    const QString handle = requestPath(bus_, token);
    const char* slot = SLOT(onBindResponse(uint, QVariantMap, QDBusMessage));
    bus_.connect(portal, handle, requestInterface, "Response", this, slot);
    pendingBinds_[handle] = id;
    const QList<PortalShortcut> shortcuts{
        {shortcutID, {{"description", "Open the Quarn search panel"}, {"preferred_trigger", preferred}}}};
    QDBusMessage call = QDBusMessage::createMethodCall(portal, portalPath, shortcutsInterface, "BindShortcuts");
    call << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{"handle_token", token}};
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kAskTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == "o") return true;
    pendingBinds_.erase(handle);
    bus_.disconnect(portal, handle, requestInterface, "Response", this, slot);
    return false;
}

void PortalHotKeyRegistrar::onBindResponse(uint response, const QVariantMap&, const QDBusMessage& message) {
    const auto pending = pendingBinds_.find(message.path());
    if (pending == pendingBinds_.end()) return;
    const std::uint32_t id = pending->second;
    pendingBinds_.erase(pending);
    bus_.disconnect(portal, message.path(), requestInterface, "Response", this,
                    SLOT(onBindResponse(uint, QVariantMap, QDBusMessage)));
    if (response == 0) return;
    unregisterKey(id);
    reportRefusal(id, HotKeyRefusal::taken);
}

void PortalHotKeyRegistrar::onActivated(const QDBusMessage& message) {
    // Activated(o session_handle, s shortcut_id, t timestamp, a{sv} options);
    // a signal of another shape is no press.
    const QList<QVariant> arguments = message.arguments();
    if (suspended_ || arguments.size() < 3 || arguments.at(1).toString() != shortcutID) return;
    const QString session = arguments.at(0).value<QDBusObjectPath>().path();
    const auto timestamp = static_cast<std::uint32_t>(arguments.at(2).toULongLong());
    for (const auto& [id, path] : sessions_)
        if (path == session) reportPress(id, timestamp);
}

void PortalHotKeyRegistrar::closeSession(const QString& session) {
    bus_.call(QDBusMessage::createMethodCall(portal, session, "org.freedesktop.portal.Session", "Close"),
              QDBus::NoBlock);
}

std::unique_ptr<HotKeyRegistrar> makePortalHotKeyRegistrar(const QDBusConnection& bus) {
    if (!PortalHotKeyRegistrar::isAvailable(bus)) return nullptr;
    return std::make_unique<PortalHotKeyRegistrar>(bus);
}

}  // namespace quarn
