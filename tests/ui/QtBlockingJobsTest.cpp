/*
 * Hands closures to QtBlockingJobs and checks which thread runs them, in what order their results
 * arrive and where an undelivered failure goes. The first closure of a job returns or throws its
 * reason as a string, and the second receives that string on the caller's thread. Delivery needs
 * the caller's event loop to turn, so the tests wait in test::finishJobs before they read what the
 * closures recorded.
 */
#include "ui/qt/QtBlockingJobs.h"

#include <gtest/gtest.h>

#include <QThread>

#include <stdexcept>
#include <vector>

#include "tests/support/QtJobs.h"

namespace quorlan {
namespace {

TEST(QtBlockingJobs, RunsJobsOffTheCallersThreadInOrderAndHandsResultsBackOnIt) {
    QtBlockingJobs jobs;
    std::vector<std::string> results;
    std::vector<bool> onWorker;
    const QThread* caller = QThread::currentThread();
    // The job runs after the loop has moved on, so failure is captured by value; the vectors
    // outlive the jobs and go by reference.
    for (const char* failure : {"first", "", "third"})
        jobs.run(
            [&, failure] {
                onWorker.push_back(QThread::currentThread() != caller);
                return std::string(failure);
            },
            [&](const std::string& f) {
                EXPECT_EQ(QThread::currentThread(), caller);
                results.push_back(f);
            });
    EXPECT_TRUE(results.empty()) << "results come on a later turn of the loop";
    ASSERT_TRUE(test::finishJobs(jobs));
    EXPECT_EQ(results, (std::vector<std::string>{"first", "", "third"}));
    EXPECT_EQ(onWorker, (std::vector<bool>{true, true, true}));
}

TEST(QtBlockingJobs, AJobThatThrowsFailsWithItsReason) {
    QtBlockingJobs jobs;
    std::string result;
    jobs.run([]() -> std::string { throw std::runtime_error("disk on fire"); },
             [&](const std::string& f) { result = f; });
    ASSERT_TRUE(test::finishJobs(jobs));
    EXPECT_EQ(result, "disk on fire");
}

// Closing while a write is under way: the write finishes, and its failure, which no window
// can show any more, is written to standard error rather than lost.
TEST(QtBlockingJobs, AFailureNotYetDeliveredWhenClosingGoesToStandardError) {
    bool delivered = false;
    testing::internal::CaptureStderr();
    {
        QtBlockingJobs jobs;
        jobs.run([] { return std::string("Cannot write /x/trov.ini: No space left on device"); },
                 [&](const std::string&) { delivered = true; });
        // The expected text holds one line, so this job's empty result must add nothing to it.
        jobs.run([] { return std::string(); }, [&](const std::string&) { delivered = true; });
    }
    // The inner block has destroyed jobs by now, which is what forces the first result out.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quorlan: Cannot write /x/trov.ini: No space left on device\n");
    EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace quorlan
