#pragma once

#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/BlockingJobs.h"

namespace quorlan {

// One worker thread for the blocking jobs; each result comes back through Qt's event loop
// to the thread that made this object.
class QtBlockingJobs : public BlockingJobs {
public:
    QtBlockingJobs();
    // Waits for the jobs under way and queued, so that a file being saved is never left
    // unwritten at exit. Their results are no longer delivered: a failure among them goes
    // to standard error, the one place left to say it.
    ~QtBlockingJobs() override;

    void run(Job job, Done done) override;
    // The window has closed: jobs still run, but their results reach nothing of it any
    // more (no message box on a closed window); a failure goes to standard error.
    void stopDelivering() { delivering_ = false; }

private:
    static void report(const std::string& failure);

    QObject context_;  // results die with it
    std::mutex mutex_;
    std::uint64_t nextJob_ = 0;
    std::map<std::uint64_t, std::string> undelivered_;  // failures not yet handed back
    bool delivering_ = true;                            // read on the caller's thread only
    QThreadPool worker_;
};

}  // namespace quorlan
