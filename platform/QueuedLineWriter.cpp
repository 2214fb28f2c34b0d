#include "platform/QueuedLineWriter.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorlan {

// Shared with the thread, which may outlive the writer while it is blocked in write().
struct QueuedLineWriter::State {
    // Spelt out: clang before 16 has no aggregate initialisation from parentheses, and the
    // fuzz tree is built with clang.
    State(int f, std::size_t c) : fd(f), capacity(c) {}

    int fd;
    std::size_t capacity;
    std::mutex mutex;
    std::condition_variable wake;     // lines came, or the writer closes
    std::condition_variable written;  // the queue emptied, or the reader went
    std::deque<std::string> lines;
    bool writing = false;  // the thread holds lines taken from the queue
    bool closing = false;
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<bool> readerGone{false};

    // Writes all of `bytes`; false once the descriptor fails for good.
    bool writeAll(const std::string& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return closing || !lines.empty(); });
            if (lines.empty()) return;
            // Everything waiting in one write: a reader that catches up takes it in one go.
            std::string batch;
            for (const std::string& line : lines) batch += line;
            lines.clear();
            writing = true;
            lock.unlock();
            const bool ok = writeAll(batch);
            lock.lock();
            writing = false;
            if (!ok) {
                readerGone = true;
                lines.clear();
            }
            written.notify_all();
            if (!ok) return;
        }
    }
};

QueuedLineWriter::QueuedLineWriter(int fd, std::size_t capacity)
    : state_(std::make_shared<State>(fd, capacity > 0 ? capacity : 1)) {
    std::thread([state = state_] { state->run(); }).detach();
}

QueuedLineWriter::~QueuedLineWriter() {
    drain(drainOnClose_);
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
    state_->wake.notify_all();
}

bool QueuedLineWriter::push(std::string line) {
    line += '\n';
    std::lock_guard lock(state_->mutex);
    if (state_->readerGone) return true;
    bool kept = true;
    if (state_->lines.size() >= state_->capacity) {
        state_->lines.pop_front();
        ++state_->dropped;
        kept = false;
    }
    state_->lines.push_back(std::move(line));
    state_->wake.notify_one();
    return kept;
}

bool QueuedLineWriter::drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->written.wait_for(lock, limit, [this] {
        return state_->readerGone || (state_->lines.empty() && !state_->writing);
    }) && state_->lines.empty();
}

std::uint64_t QueuedLineWriter::dropped() const { return state_->dropped; }

bool QueuedLineWriter::readerGone() const { return state_->readerGone; }

}  // namespace quorlan
