#include "platform/ThreadBlockingJobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/PollEventLoop.h"

namespace quorlan {
namespace {

using namespace std::chrono_literals;

// The jobs run away from the loop's thread, one after another in the order given; each
// `done` comes back on the loop's thread, on a later turn, with the job's failure.
TEST(ThreadBlockingJobs, RunsAwayFromTheLoopInOrderAndAnswersOnIt) {
    PollEventLoop loop;
    ThreadBlockingJobs jobs(loop);
    const std::thread::id loopThread = std::this_thread::get_id();
    std::vector<std::string> ran, answered;
    std::vector<std::thread::id> jobThreads, doneThreads;
    for (const std::string name : {"first", "second", "third"}) {
        jobs.run(
            [&, name] {
                std::this_thread::sleep_for(name == "first" ? 30ms : 0ms);  // a later job must still wait
                ran.push_back(name);
                jobThreads.push_back(std::this_thread::get_id());
                if (name == "third") throw std::runtime_error("the disk went away");
                return std::string();
            },
            [&, name](const std::string& failure) {
                answered.push_back(name + ":" + failure);
                doneThreads.push_back(std::this_thread::get_id());
            });
    }
    EXPECT_TRUE(answered.empty()) << "never inside run()";
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (answered.size() < 3 && std::chrono::steady_clock::now() < until) loop.runOnce(50ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(answered, (std::vector<std::string>{"first:", "second:", "third:the disk went away"}));
    for (const auto& id : jobThreads) EXPECT_NE(id, loopThread);
    for (const auto& id : doneThreads) EXPECT_EQ(id, loopThread);
}

// A job still waiting when the jobs go is run, and its answer dropped: nothing is called
// on what the caller may already have destroyed.
TEST(ThreadBlockingJobs, JobsWaitingAtTheEndRunAndTheirAnswersAreDropped) {
    PollEventLoop loop;
    int ran = 0, answered = 0;
    {
        ThreadBlockingJobs jobs(loop);
        for (int i = 0; i < 3; ++i)
            jobs.run(
                [&ran] {
                    std::this_thread::sleep_for(10ms);
                    ++ran;
                    return std::string();
                },
                [&answered](const std::string&) { ++answered; });
    }
    EXPECT_EQ(ran, 3);
    loop.runOnce(10ms);
    EXPECT_EQ(answered, 0);
}

}  // namespace
}  // namespace quorlan
