/*
 * Index-change notices posted from the main thread or a worker must be delivered later by the main
 * event loop, not inside the posting call.
 */
#include "QuarnApp/AppEvents.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <thread>

namespace quarn {
namespace {

TEST(AppEvents, PostingFromAnyThreadEmitsOnTheMainThreadAfterThePosterReturns) {
    std::vector<QThread*> emittedOn;
    // The first use may come from a worker; the object still belongs to the main thread.
    std::thread([] { static_cast<void>(AppEvents::shared()); }).join();
    QObject receiver;
    // A direct connection runs the lambda on whichever thread emits, so it records the emitter's
    // own thread; a queued one would hide an emission on the wrong thread.
    QObject::connect(&AppEvents::shared(), &AppEvents::indexChanged, &receiver,
                     [&] { emittedOn.push_back(QThread::currentThread()); }, Qt::DirectConnection);
    AppEvents::shared().postIndexChanged();
    EXPECT_TRUE(emittedOn.empty());
    std::thread([] { AppEvents::shared().postIndexChanged(); }).join();
    QElapsedTimer clock;
    clock.start();
    while (emittedOn.size() < 2 && !clock.hasExpired(120'000)) QCoreApplication::processEvents();
    ASSERT_EQ(emittedOn.size(), 2U);
    for (QThread* thread : emittedOn) EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

}  // namespace
}  // namespace quarn
