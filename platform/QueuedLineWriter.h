#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorlan {

// Lines for a descriptor whose reader may stall (a pipe or FIFO nobody reads, a stopped
// terminal): they wait in a bounded queue and a thread of their own writes them, so the
// caller never waits for the reader. When the queue is full the oldest waiting line goes.
class QueuedLineWriter {
public:
    QueuedLineWriter(int fd, std::size_t capacity);
    // Waits for what is queued up to the drain limit given, then leaves the rest: the
    // writer thread may be stuck in a write nobody will ever read.
    ~QueuedLineWriter();
    QueuedLineWriter(const QueuedLineWriter&) = delete;
    QueuedLineWriter& operator=(const QueuedLineWriter&) = delete;

    // Queues `line` and its LF. Returns false when the oldest waiting line was dropped for it.
    bool push(std::string line);
    // Waits until everything queued is written, or `limit` has passed, or the reader has
    // gone. Returns whether the queue is empty.
    bool drain(std::chrono::milliseconds limit);
    // How long the destructor waits for the queue to drain (default 200 ms).
    void setDrainOnClose(std::chrono::milliseconds limit) { drainOnClose_ = limit; }

    std::uint64_t dropped() const;
    // A write failed for good (EPIPE: no reader left); nothing is written from then on.
    bool readerGone() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::chrono::milliseconds drainOnClose_{200};
};

}  // namespace quorlan
