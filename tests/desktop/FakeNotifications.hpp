// FakeNotifications: Notifications that keep what is posted, for tests of the
// application's notices.
#pragma once

#include <QList>
#include <QPair>

#include "Platform/Notifications/Notifications.hpp"

namespace quarn::test {

class FakeNotifications final : public Notifications {
public:
    bool canDeliver() const override { return deliverable; }
    void post(const QString& title, const QString& body) override {
        if (deliverable) posted.append({title, body});
    }

    bool deliverable = true;
    QList<QPair<QString, QString>> posted;  // title, body; oldest first
};

}  // namespace quarn::test
