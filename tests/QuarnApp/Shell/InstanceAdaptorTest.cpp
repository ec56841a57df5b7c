/*
 * Sends real D-Bus messages to the adaptor of an AppDelegate and compares each reply with the
 * signals the delegate emits. Server and client share one thread, so both SetUp and call() have to
 * run the Qt event loop by hand while they wait. SetUp returns once the delegate is registered on
 * the server's end; each test then attaches its signal spies before it makes calls.
 */
#include "QuarnApp/Shell/InstanceAdaptor.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServer>
#include <QElapsedTimer>
#include <QSignalSpy>

#include "desktop/FakeStatusItem.hpp"
#include "QuarnApp/Shell/SingleInstance.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

// The instance's object served over a private peer-to-peer connection: D-Bus's
// own dispatch and signature checks, without a bus daemon.
class InstanceAdaptorTest : public testing::Test {
protected:
    void SetUp() override {
        AppDelegate::Services services;
        services.statusItem = std::make_unique<test::FakeStatusItem>(true);
        delegate_ = std::make_unique<AppDelegate>(std::move(services));
        new InstanceAdaptor(delegate_.get());
        server_ = std::make_unique<QDBusServer>(QStringLiteral("unix:dir=") +
                                                QString::fromStdString(socketDir_.path().string()));
        ASSERT_TRUE(server_->isConnected()) << server_->lastError().message().toStdString();
        QObject::connect(server_.get(), &QDBusServer::newConnection, server_.get(), [this](const QDBusConnection& peer) {
            // registerObject() isn't const, so it needs a copy; the copy is a handle to the same
            // connection.
            QDBusConnection served(peer);
            // ExportAdaptors publishes the adaptors among the delegate's children, not its own
            // signals and slots.
            served.registerObject(QString::fromLatin1(SingleInstance::kObjectPath), delegate_.get(),
                                  QDBusConnection::ExportAdaptors);
            connected_ = true;
        });
        client_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToPeer(server_->address(), QStringLiteral("instance-test")));
        // The server learns of the peer through the event loop, so a call sent before connected_
        // is set could find no object at the path.
        QElapsedTimer clock;
        clock.start();
        while (!connected_ && !clock.hasExpired(120'000)) QCoreApplication::processEvents();
        ASSERT_TRUE(connected_);
    }
    void TearDown() override {
        // Our handle goes first, since a connection closes only with its last reference; the name
        // is then free for the next test's SetUp.
        client_.reset();
        QDBusConnection::disconnectFromPeer(QStringLiteral("instance-test"));
    }

    QDBusMessage call(const QString& method, const QVariantList& arguments = {}) {
        auto message = QDBusMessage::createMethodCall(QString(), QString::fromLatin1(SingleInstance::kObjectPath),
                                                      QString::fromLatin1(SingleInstance::kInterface), method);
        message.setArguments(arguments);
        // Asynchronous, so that this thread's loop serves the call meanwhile.
        auto pending = client_->asyncCall(message, 120'000);
        while (!pending.isFinished()) QCoreApplication::processEvents();
        // A timeout also ends the loop and comes back as an error message, so callers must check
        // the type.
        return pending.reply();
    }

    // Members are destroyed in reverse order: the server goes before the delegate it serves, and
    // the socket's directory goes last.
    test::TempDir socketDir_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<QDBusServer> server_;
    std::unique_ptr<QDBusConnection> client_;
    bool connected_ = false;
};

TEST_F(InstanceAdaptorTest, ActivateAndToggleEmitTheDelegatesSignals) {
    QSignalSpy activate(delegate_.get(), &AppDelegate::activateRequested);
    QSignalSpy toggle(delegate_.get(), &AppDelegate::toggleRequested);
    EXPECT_EQ(call(QStringLiteral("Activate")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(call(QStringLiteral("Toggle")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(call(QStringLiteral("Toggle")).type(), QDBusMessage::ReplyMessage);
    // Read without a further wait, so each signal must be out by the time its call is answered.
    EXPECT_EQ(activate.count(), 1);
    EXPECT_EQ(toggle.count(), 2);
}

TEST_F(InstanceAdaptorTest, CallsWithArgumentsOrUnknownMethodsAreRefused) {
    QSignalSpy activate(delegate_.get(), &AppDelegate::activateRequested);
    QSignalSpy toggle(delegate_.get(), &AppDelegate::toggleRequested);
    struct Row {
        const char* method;
        QVariantList arguments;
    };
    // D-Bus matches the signature along with the name: Toggle with 42 arrives as "i" and finds no
    // match.
    const std::vector<Row> rows{
        {"Activate", {QStringLiteral("--evil")}},
        {"Toggle", {42}},
        {"Toggle", {true, QStringLiteral("x")}},
        {"Quit", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method);
        const QDBusMessage reply = call(QString::fromLatin1(row.method), row.arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    }
    // An error reply alone wouldn't show that nothing ran.
    EXPECT_EQ(activate.count(), 0);
    EXPECT_EQ(toggle.count(), 0);
}

}  // namespace
}  // namespace quarn
