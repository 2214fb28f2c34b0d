#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/BlockingJobs.h"
#include "platform/EventLoop.h"

namespace quorlan {

// BlockingJobs on a thread of its own, for a program without Qt: the jobs run there one
// after another, and their `done` calls come back on the loop through an eventfd the loop
// watches. Jobs still waiting when it goes are run first; their `done` calls are dropped.
class ThreadBlockingJobs : public BlockingJobs {
public:
    explicit ThreadBlockingJobs(EventLoop& loop);
    ~ThreadBlockingJobs() override;
    ThreadBlockingJobs(const ThreadBlockingJobs&) = delete;
    ThreadBlockingJobs& operator=(const ThreadBlockingJobs&) = delete;

    void run(Job job, Done done) override;

private:
    void work();
    void deliver();

    int wake_ = -1;
    std::unique_ptr<FdWatch> watch_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::pair<Job, Done>> jobs_;
    std::deque<std::pair<Done, std::string>> finished_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace quorlan
