/*
 * Registers each combination as one shortcut in its own portal session over D-Bus. registerKey()
 * builds the trigger text, creates a session, sends the bind request and records the session in
 * sessions_. The answer to the bind arrives later in onBindResponse(), which finds its
 * registration through pendingBinds_ and undoes it when refused. Presses arrive in onActivated()
 * and are matched to an id by session path. Both maps must therefore be kept in step when a
 * registration ends.
 */
#include "PortalHotKeyRegistrar.hpp"

#include <QDBusMessage>

#include "Platform/HotKey/KeyCodes.hpp"
#include "Platform/HotKey/KeyboardLayout.hpp"
#include "Platform/Portal/DesktopPortal.hpp"
#include "Platform/Portal/PortalRequest.hpp"
#include "Platform/Portal/PortalShortcut.hpp"

namespace quarn {

namespace {

using portal::kPath;
using portal::kRequestInterface;
using portal::kService;
const QString shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
// The same in every session; the session path is what tells registrations apart.
const QString shortcutID = "search";
// Limits each step by itself: createSession() can spend it once on the call and again on the wait,
// and bind() once more.
constexpr int kAskTimeoutMs = 25'000;

// The session's handle in CreateSession's results: a string by the portal's
// documentation; some portals send an object path.
std::optional<QString> sessionOf(const PortalRequest::Response& response) {
    const QVariant handle = response.results.value("session_handle");
    QString session = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : QString();
    if (session.isEmpty()) session = handle.toString();
    if (response.code != 0 || session.isEmpty()) return std::nullopt;
    return session;
}

}  // namespace

PortalHotKeyRegistrar::PortalHotKeyRegistrar(const QDBusConnection& bus) : bus_(bus) {
    // QtDBus can marshal a custom type, such as the shortcut list sent by bind(), only after it
    // has been registered.
    registerPortalShortcutTypes();
    // One subscription serves all registrations, including later ones.
    bus_.connect(kService, kPath, shortcutsInterface, "Activated", this, SLOT(onActivated(QDBusMessage)));
}

PortalHotKeyRegistrar::~PortalHotKeyRegistrar() {
    for (const auto& [id, session] : sessions_) closeSession(session);
}

bool PortalHotKeyRegistrar::isAvailable(const QDBusConnection& bus) {
    return portal::offers(bus, shortcutsInterface, kAskTimeoutMs);
}

QString PortalHotKeyRegistrar::trigger(std::uint16_t keyCode, std::uint32_t modifiers) {
    // Compiled on the first call and then reused. Key 36 with Control and Shift has X keycode 28 +
    // 8 = 36, named "Return", and gives "CTRL+SHIFT+Return".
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
    // Waits in a local event loop, so slots of this object can run meanwhile, and a refusal of
    // another id may be reported before this call returns.
    const auto session = createSession();
    if (!session) return HotKeyRefusal::taken;
    if (!bind(id, *session, preferred)) {
        // The session already exists on the portal's side and is not yet in sessions_, so neither
        // unregisterKey() nor the destructor would close it.
        closeSession(*session);
        return HotKeyRefusal::taken;
    }
    // Stored in time for the bind's Response: the blocking call in bind() runs no event loop, so
    // onBindResponse() cannot be called before control returns to one.
    sessions_[id] = *session;
    return std::nullopt;
}

void PortalHotKeyRegistrar::unregisterKey(std::uint32_t id) {
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return;
    closeSession(found->second);
    sessions_.erase(found);
    // Makes onBindResponse() ignore an answer still on its way. Otherwise a late refusal of the
    // old bind would end a new registration made under the same id.
    std::erase_if(pendingBinds_, [id](const auto& entry) { return entry.second == id; });
}

std::optional<QString> PortalHotKeyRegistrar::createSession() {
    PortalRequest request(bus_);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, shortcutsInterface, "CreateSession");
    // Two separate tokens: the first names the request object whose Response is awaited, the
    // second the session to be created.
    call << QVariantMap{{"handle_token", request.token()}, {"session_handle_token", portal::newRequestToken()}};
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kAskTimeoutMs);
    // The request listens on a path worked out beforehand, so a reply naming another path would
    // leave it waiting for a Response that never comes there. The signature test comes first
    // because it ensures that argument 0 exists.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != "o" ||
        reply.arguments().at(0).value<QDBusObjectPath>().path() != request.path())
        return std::nullopt;
    // The reply only acknowledges the request; the session's path comes with the Response.
    const auto response = request.wait(kAskTimeoutMs);
    return response ? sessionOf(*response) : std::nullopt;
}

bool PortalHotKeyRegistrar::bind(std::uint32_t id, const QString& session, const QString& preferred) {
    const QString token = portal::newRequestToken();
    const QString handle = portal::requestPath(bus_, token);
    const char* slot = SLOT(onBindResponse(uint, QVariantMap, QDBusMessage));
    // Subscribed and entered in pendingBinds_ before the call, since the portal may send the
    // Response as soon as it has the request.
    bus_.connect(kService, handle, kRequestInterface, "Response", this, slot);
    pendingBinds_[handle] = id;
    const QList<PortalShortcut> shortcuts{
        {shortcutID, {{"description", "Open the Quarn search panel"}, {"preferred_trigger", preferred}}}};
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, shortcutsInterface, "BindShortcuts");
    call << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{"handle_token", token}};
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kAskTimeoutMs);
    // True means that the request was accepted, not that the shortcut is bound; that is decided in
    // onBindResponse().
    if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == "o") return true;
    pendingBinds_.erase(handle);
    bus_.disconnect(kService, handle, kRequestInterface, "Response", this, slot);
    return false;
}

void PortalHotKeyRegistrar::onBindResponse(uint response, const QVariantMap&, const QDBusMessage& message) {
    const auto pending = pendingBinds_.find(message.path());
    // No entry means that the registration was ended before the answer came.
    if (pending == pendingBinds_.end()) return;
    const std::uint32_t id = pending->second;
    pendingBinds_.erase(pending);
    bus_.disconnect(kService, message.path(), kRequestInterface, "Response", this,
                    SLOT(onBindResponse(uint, QVariantMap, QDBusMessage)));
    if (response == 0) return;
    // The registration is removed before the handler hears of it, so the handler finds the id free
    // and may register it again.
    unregisterKey(id);
    reportRefusal(id, HotKeyRefusal::taken);
}

void PortalHotKeyRegistrar::onActivated(const QDBusMessage& message) {
    // Activated(o session_handle, s shortcut_id, t timestamp, a{sv} options);
    // a signal of another shape is no press.
    const QList<QVariant> arguments = message.arguments();
    // The size is tested before the arguments are read, as at() must not be called past the end.
    // While suspended, the sessions stay open and their presses are dropped here.
    if (suspended_ || arguments.size() < 3 || arguments.at(1).toString() != shortcutID) return;
    const QString session = arguments.at(0).value<QDBusObjectPath>().path();
    // The portal's timestamp has 64 bits and the handler's 32, so only the low half is kept:
    // 4294967297 becomes 1.
    const auto timestamp = static_cast<std::uint32_t>(arguments.at(2).toULongLong());
    for (const auto& [id, path] : sessions_)
        if (path == session) reportPress(id, timestamp);
}

void PortalHotKeyRegistrar::closeSession(const QString& session) {
    // Sent without waiting for an answer, so that unregistering and destruction do not stall on a
    // slow portal; a failure goes unnoticed.
    bus_.call(QDBusMessage::createMethodCall(kService, session, "org.freedesktop.portal.Session", "Close"),
              QDBus::NoBlock);
}

std::unique_ptr<HotKeyRegistrar> makePortalHotKeyRegistrar(const QDBusConnection& bus) {
    // Null makes makeHotKeyRegistrar() fall back to the unsupported registrar.
    if (!PortalHotKeyRegistrar::isAvailable(bus)) return nullptr;
    return std::make_unique<PortalHotKeyRegistrar>(bus);
}

}  // namespace quarn
