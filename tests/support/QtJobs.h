#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <string>

#include "platform/BlockingJobs.h"

namespace quorlan::test {

// Runs Qt's events until every job given to `jobs` so far has run and delivered its
// result (they run in order), or ten seconds have passed. Returns whether they did.
inline bool finishJobs(BlockingJobs& jobs) {
    bool done = false;
    jobs.run([] { return std::string(); }, [&done](const std::string&) { done = true; });
    QElapsedTimer waited;
    waited.start();
    while (!done && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done;
}

}  // namespace quorlan::test
