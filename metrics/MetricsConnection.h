#pragma once

#include <zlib.h>

#include <chrono>
#include <memory>
#include <string>

#include "metrics/HttpRequestHead.h"
#include "metrics/MetricsExposition.h"

namespace quorlan {

// One client of the metrics server on a non-blocking socket: it reads a request head,
// answers it (a scrape streamed chunk by chunk, gzip-compressed when asked), then lingers
// for the client's last bytes. The server's loop calls it when the socket is ready and
// closes it once it is done or past its deadline.
class MetricsConnection {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Phase { Reading, Answering, Lingering, Done };

    MetricsConnection(int fd, Clock::time_point now, Clock::time_point requestDeadline);
    ~MetricsConnection();
    MetricsConnection(const MetricsConnection&) = delete;
    MetricsConnection& operator=(const MetricsConnection&) = delete;

    // The socket is readable (Reading, Lingering) or writable (Answering).
    void ready(const ExpositionSource& source, Clock::time_point now, Clock::time_point lingerUntil);

    int fd() const { return fd_; }
    Phase phase() const { return phase_; }
    Clock::time_point accepted() const { return accepted_; }
    // When the connection is dropped unless it makes progress.
    Clock::time_point deadline() const { return deadline_; }
    void setDeadline(Clock::time_point at) { deadline_ = at; }
    // A chunk of output went to the client at this moment (see stall).
    Clock::time_point lastProgress() const { return lastProgress_; }

  private:
    void read(const ExpositionSource& source, Clock::time_point now, Clock::time_point lingerUntil);
    void answer(const RequestVerdict& verdict, const ExpositionSource& source);
    void write(Clock::time_point now, Clock::time_point lingerUntil);
    bool produce();  // the next piece into out_; false when all is out
    void finish(Clock::time_point lingerUntil);

    int fd_;
    Phase phase_ = Phase::Reading;
    Clock::time_point accepted_, deadline_, lastProgress_;
    std::string in_;
    std::string out_;
    std::size_t sent_ = 0;
    std::string raw_;  // a chunk of text before compression
    std::unique_ptr<ExpositionStream> stream_;
    bool streamEnded_ = false;
    bool gzip_ = false;
    z_stream zip_{};
};

}  // namespace quorlan
