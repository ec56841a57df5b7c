// PortalRequest: one request to the desktop portal, from the token its caller
// passes as "handle_token" to the Response signal that answers it.
//
// Invariants:
//  1. From construction to destruction the Response signal on path() is
//     listened for; follow() moves the listening to another path.
//  2. The first Response is kept, whether it comes before or during wait().
//  3. wait() ends at that Response, when the portal leaves the bus (it would
//     never answer), or after the timeout, whichever comes first.
//
// Thread safety: main thread only (the thread whose event loop delivers the
// bus's signals). wait() runs a local event loop that handles no user input.
#pragma once

#include <optional>

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

class QEventLoop;

namespace quarn {

class PortalRequest final : public QObject {
    Q_OBJECT

public:
    // The portal's answer: 0 is success, 1 cancelled by the user, 2 ended
    // otherwise; the results are the request's own.
    struct Response {
        uint code = 2;
        QVariantMap results;
    };

    // A request with a fresh token, listening on the path the portal gives it.
    explicit PortalRequest(const QDBusConnection& bus);
    ~PortalRequest() override;
    PortalRequest(const PortalRequest&) = delete;
    PortalRequest& operator=(const PortalRequest&) = delete;

    [[nodiscard]] const QString& token() const { return token_; }
    [[nodiscard]] const QString& path() const { return path_; }

    // Listens on `path` instead: older portals answer on a path of their own,
    // which the call's reply gives.
    void follow(const QString& path);

    // Waits for the Response (invariant 3); nullopt when none came. Without a
    // timeout the wait lasts until the portal answers or leaves.
    [[nodiscard]] std::optional<Response> wait(std::optional<int> timeoutMs);

private slots:
    void onResponse(uint code, const QVariantMap& results);
    void onPortalGone();

private:
    void listen(bool on);

    QDBusConnection bus_;
    const QString token_;
    QString path_;
    std::optional<Response> response_;
    QEventLoop* waiting_ = nullptr;  // while wait() runs
};

}  // namespace quarn
