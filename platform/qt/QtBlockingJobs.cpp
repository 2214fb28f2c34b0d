#include "platform/qt/QtBlockingJobs.h"

#include <QMetaObject>

namespace quorlan {

QtBlockingJobs::QtBlockingJobs() {
    // One thread: jobs run in the order given, so a later write of a file lands last.
    worker_.setMaxThreadCount(1);
}

QtBlockingJobs::~QtBlockingJobs() { worker_.waitForDone(); }

void QtBlockingJobs::run(Job job, Done done) {
    worker_.start([this, job = std::move(job), done = std::move(done)]() mutable {
        std::string failure = runGuarded(job);
        QMetaObject::invokeMethod(
            &context_,
            [done = std::move(done), failure = std::move(failure)] {
                if (done) done(failure);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace quorlan
