/*
 * Sends JSON POSTs without blocking, by joining curl's socket interface to the event loop. A post
 * becomes a transfer added to the multi handle; curl then says which sockets to watch and when to
 * be called, and a ready socket or an expired timer leads back into curl through one function.
 * After each such call the finished transfers are collected and their callbacks posted to the
 * loop. The handle, body, headers and error buffer of a transfer live together until curl is done
 * with them.
 */
#include "net/CurlMultiPoster.h"

#include <curl/curl.h>

#include <map>
#include <string>

namespace quorlan {

namespace {

// One POST in flight: its handle, body (curl reads it in place), headers and callback.
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    // Curl writes a C string into this buffer, so it has its full size from the start and is read
    // only up to the first zero byte.
    std::string errorText = std::string(CURL_ERROR_SIZE, '\0');
    HttpPoster::Done done;
    ~Transfer() {
        // The easy handle goes first because it still points at the header list; freeing a null
        // list does nothing.
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

// What curl asked to be watched on one socket.
struct SocketWatch {
    std::unique_ptr<FdWatch> readable;
    std::unique_ptr<FdWatch> writable;
};

// Every answer body is dropped: Alertmanager's is empty, and an error's status says enough.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

struct CurlMultiPoster::Impl {
    EventLoop& loop;
    long timeoutMs;
    CURLM* multi = curl_multi_init();
    std::unique_ptr<Timer> timer = loop.createTimer();
    std::map<curl_socket_t, SocketWatch> sockets;
    std::map<CURL*, std::unique_ptr<Transfer>> transfers;
    // Ready callbacks hold this weakly, so one that runs after the Impl is gone finds nothing and
    // does nothing.
    std::shared_ptr<Impl*> alive = std::make_shared<Impl*>(this);

    Impl(EventLoop& l, long ms) : loop(l), timeoutMs(ms) {
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::onSocket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::onTimer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        timer->setOnTimer([this] {
            // Stopped before the call, not after: curl may arm the timer again from within act,
            // and that setting must survive.
            timer->setEnabled(false);
            act(CURL_SOCKET_TIMEOUT, 0);
        });
    }
    ~Impl() {
        // Handles leave the multi before their cleanup, and the multi goes last. Transfers still
        // in flight end here without their callback being called.
        for (auto& [easy, t] : transfers) curl_multi_remove_handle(multi, easy);
        transfers.clear();
        sockets.clear();
        curl_multi_cleanup(multi);
    }

    static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
        static_cast<Impl*>(self)->watch(fd, what);
        return 0;
    }
    static int onTimer(CURLM*, long ms, void* self) {
        static_cast<Impl*>(self)->arm(ms);
        return 0;
    }

    void watch(curl_socket_t fd, int what) {
        if (what == CURL_POLL_REMOVE) {
            const auto it = sockets.find(fd);
            // Curl may report the removal of a socket that has no entry, such as when cleanup
            // closes kept connections after the map was cleared.
            if (it == sockets.end()) return;
            retire(std::move(it->second.readable));
            retire(std::move(it->second.writable));
            sockets.erase(it);
            return;
        }
        // Brings the watches in line with what curl wants now. Going from INOUT to IN retires the
        // writable watch and leaves the readable one as it is.
        SocketWatch& w = sockets[fd];
        const bool in = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        const bool out = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        if (!in) retire(std::move(w.readable));
        if (!out) retire(std::move(w.writable));
        if (in && !w.readable) w.readable = loop.watchReadable(fd, readyCall(fd, CURL_CSELECT_IN));
        if (out && !w.writable) w.writable = loop.watchWritable(fd, readyCall(fd, CURL_CSELECT_OUT));
    }

    // A watch curl is done with may be the one whose callback is running: it goes on a
    // later turn, never inside its own call.
    void retire(std::unique_ptr<FdWatch> w) {
        if (!w) return;
        std::shared_ptr<FdWatch> held(std::move(w));
        loop.post([held] {});
    }

    EventLoop::Callback readyCall(curl_socket_t fd, int mask) {
        return [weak = std::weak_ptr<Impl*>(alive), fd, mask] {
            if (const auto self = weak.lock()) (*self)->act(fd, mask);
        };
    }

    // -1 means no timeout wanted; 0 means call as soon as possible, which the loop does on
    // its next turn rather than inside curl's own call.
    void arm(long ms) {
        if (ms < 0) {
            timer->setEnabled(false);
            return;
        }
        timer->setEnabled(false);
        timer->setInterval(static_cast<std::uint32_t>(ms == 0 ? 1 : ms));
        timer->setEnabled(true);
    }

    void act(curl_socket_t fd, int mask) {
        int running = 0;
        // Curl may call onSocket and onTimer during this call, so the watches and the timer can
        // change before it returns.
        curl_multi_socket_action(multi, fd, mask, &running);
        finishDone();
    }

    void finishDone() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            // Handle and result are copied out first, since removing the handle makes msg invalid.
            CURL* easy = msg->easy_handle;
            const CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi, easy);
            auto node = transfers.extract(easy);
            if (node.empty()) continue;
            // Held to the end of this turn of the loop, so the easy handle and error text can
            // still be read below.
            std::unique_ptr<Transfer> t = std::move(node.mapped());
            HttpAnswer answer;
            // OK means an HTTP answer came, whatever its status: a 500 lands here with its status
            // and no error text.
            if (code == CURLE_OK) {
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
            } else {
                answer.error = t->errorText.c_str();
                if (answer.error.empty()) answer.error = curl_easy_strerror(code);
            }
            // Told on a turn of its own: a callback may post again, or free this poster.
            loop.post([done = std::move(t->done), answer] { done(answer); });
        }
    }

    void start(const std::string& url, std::string body, Done done) {
        auto t = std::make_unique<Transfer>();
        t->easy = curl_easy_init();
        t->body = std::move(body);
        t->done = std::move(done);
        t->headers = curl_slist_append(nullptr, "Content-Type: application/json");
        CURL* e = t->easy;
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // Curl keeps only the pointer, so it is taken after the body has reached its final place;
        // moving the string later could leave it dangling.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText.data());
        // Limits the whole transfer, connecting included, not each step of it.
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Names are resolved by curl's threaded resolver, off the loop.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        transfers.emplace(e, std::move(t));
        // Adding makes curl ask for a timeout through onTimer; the transfer then starts from the
        // timer.
        curl_multi_add_handle(multi, e);
    }
};

CurlMultiPoster::CurlMultiPoster(EventLoop& loop, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>(loop, static_cast<long>(timeout.count()))) {}

CurlMultiPoster::~CurlMultiPoster() = default;

void CurlMultiPoster::post(const std::string& url, std::string jsonBody, Done done) {
    impl_->start(url, std::move(jsonBody), std::move(done));
}

// A post stops counting once curl reports it done, which is before its callback runs.
std::size_t CurlMultiPoster::inFlight() const { return impl_->transfers.size(); }

}  // namespace quorlan
