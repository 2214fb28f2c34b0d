/*
 * Serves one HTTP request on a non-blocking style socket, a step at a time as the caller reports
 * it ready. Bytes are gathered and judged until a verdict is reached; then the answer goes out in
 * pieces, and after the sending side is shut down the rest of the client's input is drained until
 * it closes. produce makes the next piece of a scrape only when the last one has been sent, so a
 * slow client holds one piece in memory and not the whole text. Deadlines are only recorded here.
 */
#include "metrics/MetricsConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quorlan {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
// Pieces written per readiness, so that one fast client does not starve the others.
constexpr int kPiecesPerTurn = 4;

// The length is counted in bytes and not characters, as Content-Length requires.
std::string plainAnswer(const char* status, const std::string& body) {
    return std::string("HTTP/1.1 ") + status +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

// Takes over the descriptor: the destructor closes it, so the caller must not.
MetricsConnection::MetricsConnection(int fd, Clock::time_point now, Clock::time_point requestDeadline)
    : fd_(fd), accepted_(now), deadline_(requestDeadline), lastProgress_(now) {}

MetricsConnection::~MetricsConnection() {
    // gzip_ also records that zip_ is set up and still has to be ended. This covers a connection
    // dropped in the middle of a compressed answer.
    if (gzip_) deflateEnd(&zip_);
    ::close(fd_);
}

void MetricsConnection::ready(const ExpositionSource& source, Clock::time_point now,
                              Clock::time_point lingerUntil) {
    switch (phase_) {
        case Phase::Reading:
            read(source, now, lingerUntil);
            break;
        case Phase::Answering:
            write(now, lingerUntil);
            break;
        case Phase::Lingering: {
            char sink[4096];
            const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
            // Zero means the client has closed its side. EAGAIN and EINTR only mean nothing came
            // this time, so the phase stays.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) phase_ = Phase::Done;
            break;
        }
        case Phase::Done:
            break;
    }
}

void MetricsConnection::read(const ExpositionSource& source, Clock::time_point now,
                             Clock::time_point lingerUntil) {
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        phase_ = Phase::Done;  // gone before asking
        return;
    }
    if (n < 0) return;
    in_.append(buffer, static_cast<std::size_t>(n));
    // The whole input is judged again after every read, as a head may be split anywhere. An
    // Incomplete verdict means at most 8192 bytes are held, so with one more read the input stays
    // within 12288.
    const RequestVerdict verdict = judgeRequest(in_);
    if (verdict.kind == RequestVerdict::Incomplete) return;
    in_ = std::string();
    answer(verdict, source);
    // Tries to send at once without waiting for another readiness; if the socket can't take it,
    // write returns and the next call to ready goes on.
    write(now, lingerUntil);
}

// Fills out_ with the complete answer, except for a scrape, where it holds just the head and
// stream_ supplies the body later.
void MetricsConnection::answer(const RequestVerdict& verdict, const ExpositionSource& source) {
    phase_ = Phase::Answering;
    switch (verdict.kind) {
        case RequestVerdict::Bad:
            out_ = plainAnswer("400 Bad Request", "Bad request: " + verdict.reason + ".\n");
            return;
        case RequestVerdict::StatusPage:
        case RequestVerdict::StatusJson:
            // A source without a status page returns nothing here, and the request falls through
            // to the 404 answer.
            if (auto page = source.statusPage(verdict.kind == RequestVerdict::StatusJson)) {
                out_ = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") +
                       (verdict.kind == RequestVerdict::StatusJson ? "application/json" : "text/html; charset=utf-8") +
                       "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(page->size()) +
                       "\r\nConnection: close\r\n\r\n" + *page;
                return;
            }
            [[fallthrough]];
        case RequestVerdict::NotFound:
            out_ = plainAnswer("404 Not Found", "Not found: only GET /metrics is served.\n");
            return;
        case RequestVerdict::Incomplete:
        case RequestVerdict::Metrics:
            break;
    }
    // Adding 16 to the window bits makes zlib write a gzip wrapper. If the setup fails gzip_ is
    // false and the body goes out plain, which is why this comes before the head that names the
    // encoding.
    gzip_ = verdict.gzip && deflateInit2(&zip_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                                         Z_DEFAULT_STRATEGY) == Z_OK;
    // The body ends where the connection does: its length is known only at the end.
    out_ = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n") +
           (gzip_ ? "Content-Encoding: gzip\r\n" : "") + "Connection: close\r\n\r\n";
    stream_ = source.scrape();
}

// Replaces out_ with the next piece of the body and returns false when there is none. It clears
// out_ first, so it may be called only once all of it has been sent.
bool MetricsConnection::produce() {
    out_.clear();
    sent_ = 0;
    // One round may yield nothing, because deflate can hold small input back; the loop then draws
    // more text instead of returning an empty piece.
    while (out_.empty()) {
        // Fixed answers have no stream and end here at once. A compressed body goes on after the
        // stream has ended, since deflate still has to give its remaining bytes and the trailer.
        if (!stream_ || (streamEnded_ && !gzip_)) return false;
        raw_.clear();
        // The last call may deliver text and report the end together, so raw_ is used below
        // whatever the result.
        if (!streamEnded_) streamEnded_ = !stream_->next(raw_, kChunkBytes);
        if (!gzip_) {
            out_.swap(raw_);
            continue;
        }
        zip_.next_in = reinterpret_cast<Bytef*>(raw_.data());
        zip_.avail_in = static_cast<uInt>(raw_.size());
        int rc = Z_OK;
        std::size_t used = 0;
        do {  // until deflate has room to spare: then it has taken all and given all it can
            out_.resize(used + kChunkBytes);
            zip_.next_out = reinterpret_cast<Bytef*>(out_.data() + used);
            zip_.avail_out = static_cast<uInt>(kChunkBytes);
            rc = deflate(&zip_, streamEnded_ ? Z_FINISH : Z_NO_FLUSH);
            // Example: if the first round fills its 65536 bytes and the second leaves 60000 free,
            // used is 131072 - 60000 = 71072, and out_ is cut to that.
            used = out_.size() - zip_.avail_out;
        } while (zip_.avail_out == 0);
        out_.resize(used);
        // This comes only after Z_FINISH has written the trailer. Clearing gzip_ keeps the
        // destructor from ending zip_ a second time, and dropping the stream makes the next call
        // return false.
        if (rc == Z_STREAM_END) {
            deflateEnd(&zip_);
            gzip_ = false;
            stream_.reset();
        }
    }
    return true;
}

// A short send leaves the rest of the piece for the next round, starting at sent_. lastProgress_
// moves only when the socket took bytes, so a stalled client does not look active.
void MetricsConnection::write(Clock::time_point now, Clock::time_point lingerUntil) {
    for (int piece = 0; piece < kPiecesPerTurn; ++piece) {
        if (sent_ == out_.size() && !produce()) {
            finish(lingerUntil);
            return;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error code; otherwise SIGPIPE
        // would by default end the process.
        const ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) phase_ = Phase::Done;
            return;
        }
        sent_ += static_cast<std::size_t>(n);
        lastProgress_ = now;
    }
}

// The answer is out: the client reads it to the end, and its own last bytes are taken
// and thrown away, since closing on unread bytes would reset the connection and could
// cut the answer short at the client.
void MetricsConnection::finish(Clock::time_point lingerUntil) {
    stream_.reset();
    out_ = std::string();
    raw_ = std::string();
    ::shutdown(fd_, SHUT_WR);
    // Shutting down the sending side first is what marks the end of a scrape's body, which has no
    // length. From here lingerUntil replaces the request deadline.
    phase_ = Phase::Lingering;
    deadline_ = lingerUntil;
}

}  // namespace quorlan
