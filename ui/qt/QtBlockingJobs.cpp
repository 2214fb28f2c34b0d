/*
 * Runs jobs on one worker thread and posts each result to the thread that owns context_. A result
 * is noted in undelivered_ before it is posted and erased on arrival, so the destructor can report
 * what the event loop never handed over.
 */
#include "ui/qt/QtBlockingJobs.h"

#include <QMetaObject>

#include <cstdio>

namespace quorlan {

QtBlockingJobs::QtBlockingJobs() {
    // One thread: jobs run in the order given, so a later write of a file lands last.
    worker_.setMaxThreadCount(1);
}

QtBlockingJobs::~QtBlockingJobs() {
    // After this wait no worker touches the map, so it is read without the lock.
    worker_.waitForDone();
    for (const auto& [id, failure] : undelivered_) report(failure);
}

void QtBlockingJobs::report(const std::string& failure) {
    if (!failure.empty()) std::fprintf(stderr, "quorlan: %s\n", failure.c_str());
}

void QtBlockingJobs::run(Job job, Done done) {
    const std::uint64_t id = nextJob_++;
    worker_.start([this, id, job = std::move(job), done = std::move(done)]() mutable {
        std::string failure = runGuarded(job);
        {
            const std::lock_guard lock(mutex_);
            undelivered_[id] = failure;
        }
        QMetaObject::invokeMethod(
            &context_,
            [this, id, done = std::move(done), failure = std::move(failure)] {
                {
                    const std::lock_guard lock(mutex_);
                    undelivered_.erase(id);
                }
                // Checked on arrival, so it also covers jobs started before delivery was stopped.
                if (!delivering_)
                    report(failure);
                else if (done)
                    done(failure);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace quorlan
