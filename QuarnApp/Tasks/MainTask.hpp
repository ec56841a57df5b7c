// MainTask: how the application starts work on its main thread.
//
// A main task is a QCoro coroutine (QCoro::Task<>) that runs on the main
// thread and awaits Qt's own operations there: futures of detached work, child
// processes, D-Bus replies, timers, and Tasks::sleep().
//
// Invariants:
//  1. Starting a task posts it to the main thread's event loop: it begins only
//     after its poster has returned, and tasks begin in the order they were
//     posted, from whatever thread.
//  2. A task holds its owner weakly. It does nothing when the owner is gone by
//     the time it begins; after each of its own awaits the body checks the
//     QPointer it was given before touching the owner.
//  3. A task that nobody awaits still runs to its end.
//
// Thread safety: start() may be called from any thread; bodies run on the
// main thread.
#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <qcoro/qcorotask.h>
#include <utility>

namespace quarn::Tasks {

namespace detail {

// A coroutine keeps its parameters in its frame, so `body` (often a lambda
// with captures) lives as long as the task runs.
template <class Owner, class Body>
QCoro::Task<> runWhileOwned(QPointer<Owner> owner, Body body) {
    if (!owner) co_return;
    co_await body(owner);
}

}  // namespace detail

// Posts `body`, a callable taking QPointer<Owner> and returning QCoro::Task<>,
// to run on the main thread for `owner`.
// Requires: the QApplication exists; `owner` lives on the main thread.
template <class Owner, class Body>
void start(Owner* owner, Body body) {
    QPointer<Owner> weak(owner);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, body = std::move(body)]() mutable {
            // Never awaited: the coroutine runs on to its end by itself.
            static_cast<void>(detail::runWhileOwned(weak, std::move(body)));
        },
        Qt::QueuedConnection);
}

}  // namespace quarn::Tasks
