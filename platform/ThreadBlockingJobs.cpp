/*
 * Hands jobs to one worker thread and their results back to the loop, through two deques under one
 * mutex. run() fills jobs_; work() empties it, fills finished_ and adds 1 to the eventfd; the
 * loop's watch then calls deliver(), which makes the `done` calls.
 */
#include "platform/ThreadBlockingJobs.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quorlan {

ThreadBlockingJobs::ThreadBlockingJobs(EventLoop& loop) {
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    watch_ = loop.watchReadable(wake_, [this] { deliver(); });
    worker_ = std::thread([this] { work(); });
}

ThreadBlockingJobs::~ThreadBlockingJobs() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_one();
    // The worker still writes to wake_ while it finishes the queue, so it is joined before the
    // watch goes and the descriptor closes.
    worker_.join();
    watch_.reset();
    close(wake_);
}

void ThreadBlockingJobs::run(Job job, Done done) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.emplace_back(std::move(job), std::move(done));
    }
    ready_.notify_one();
}

void ThreadBlockingJobs::work() {
    for (;;) {
        std::pair<Job, Done> next;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Empty after the wait means stopping_ is set; a stop with jobs left keeps looping
            // until they have run.
            if (jobs_.empty()) return;
            next = std::move(jobs_.front());
            jobs_.pop_front();
        }
        std::string failure = runGuarded(next.first);
        {
            const std::lock_guard lock(mutex_);
            finished_.emplace_back(std::move(next.second), std::move(failure));
        }
        const std::uint64_t one = 1;
        // A full counter already holds a wake-up.
        [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
    }
}

void ThreadBlockingJobs::deliver() {
    std::uint64_t count = 0;
    // The read resets the counter: three jobs finished before this turn may give one wake-up, and
    // the swap takes all three.
    [[maybe_unused]] const ssize_t got = read(wake_, &count, sizeof count);
    std::deque<std::pair<Done, std::string>> finished;
    {
        const std::lock_guard lock(mutex_);
        // Swapping lets the `done` calls run without the lock, so one of them may call run()
        // again.
        finished.swap(finished_);
    }
    for (auto& [done, failure] : finished)
        if (done) done(failure);
}

}  // namespace quorlan
