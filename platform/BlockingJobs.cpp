/*
 * Runs a job at once in the caller, turns a standard exception into its failure text, and posts
 * that result to the loop.
 */
#include "platform/BlockingJobs.h"

#include <exception>
#include <new>

namespace quorlan {

std::string runGuarded(const BlockingJobs::Job& job) {
    try {
        return job();
    } catch (const std::bad_alloc&) {
        return "not enough memory";
    } catch (const std::exception& e) {
        return e.what();
    }
}

void InlineBlockingJobs::run(Job job, Done done) {
    std::string failure = runGuarded(job);
    loop_.post([done = std::move(done), failure = std::move(failure)] {
        if (done) done(failure);
    });
}

}  // namespace quorlan
