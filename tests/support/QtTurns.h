#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace quorlan::test {

// Turns Qt's loop until `done` holds or ten seconds have passed; returns whether it held.
inline bool turnUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Turns Qt's loop for `ms`, so that anything still on its way arrives.
inline void turnFor(int ms) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace quorlan::test
