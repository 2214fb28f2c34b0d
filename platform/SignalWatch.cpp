/*
 * Carries signals out of handler context: the handler writes one byte per signal to a pipe, the
 * loop sees the read end become readable, and drain passes each byte to the callback. Both pipe
 * ends are file-level state because a signal handler is given no object.
 */
#include "platform/SignalWatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace quorlan {

namespace {

std::atomic<int> writeEnd{-1};
int readEnd = -1;

void onSignalArrived(int signal) {
    // The interrupted code may be about to check errno, which write can change.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a wake-up: the byte may be dropped.
    [[maybe_unused]] const ssize_t n = write(writeEnd.load(), &number, 1);
    errno = saved;
}

}  // namespace

SignalWatch::SignalWatch(EventLoop& loop, std::initializer_list<int> watched, Handler onSignal)
    : onSignal_(std::move(onSignal)) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    readEnd = fds[0];
    // Stored before the handlers are installed, so that they find an open pipe.
    writeEnd.store(fds[1]);
    watch_ = loop.watchReadable(readEnd, [this] { drain(); });
    for (const int signal : watched) {
        struct sigaction action {};
        action.sa_handler = onSignalArrived;
        sigemptyset(&action.sa_mask);
        // Interrupted reads and writes go on, so no code elsewhere sees a stray EINTR.
        action.sa_flags = SA_RESTART;
        struct sigaction old {};
        if (sigaction(signal, &action, &old) != 0)
            throw std::system_error(errno, std::generic_category(), "sigaction");
        previous_.emplace_back(signal, old);
    }
}

SignalWatch::~SignalWatch() {
    // The old handlers return before the pipe closes, so that a later signal no longer writes to
    // it.
    for (const auto& [signal, old] : previous_) sigaction(signal, &old, nullptr);
    watch_.reset();
    close(writeEnd.exchange(-1));
    close(readEnd);
    readEnd = -1;
}

void SignalWatch::drain() {
    unsigned char numbers[64];
    for (;;) {
        const ssize_t n = read(readEnd, numbers, sizeof numbers);
        // The pipe is non-blocking, so an empty one ends the loop with -1 instead of stalling.
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) onSignal_(numbers[i]);
    }
}

}  // namespace quorlan
