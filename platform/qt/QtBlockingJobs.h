#pragma once

#include <QObject>
#include <QThreadPool>

#include "platform/BlockingJobs.h"

namespace quorlan {

// One worker thread for the blocking jobs; each result comes back through Qt's event loop
// to the thread that made this object.
class QtBlockingJobs : public BlockingJobs {
public:
    QtBlockingJobs();
    // Waits for the jobs under way and queued, so that a file being saved is never left
    // unwritten at exit; their results are no longer delivered.
    ~QtBlockingJobs() override;

    void run(Job job, Done done) override;

private:
    QObject context_;  // results die with it
    QThreadPool worker_;
};

}  // namespace quorlan
