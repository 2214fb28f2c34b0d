#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

namespace quorlan::test {

// A connected TCP socket to a loopback port, closed with the object.
class TcpConnection {
  public:
    // A `receiveBuffer` above 0 shrinks the socket's buffer, for a reader that lags.
    TcpConnection(const std::string& host, int port, int receiveBuffer = 0) {
        const bool v6 = host.find(':') != std::string::npos;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        int rc;
        if (v6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
            rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
            rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        connected_ = rc == 0;
    }
    ~TcpConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    bool sendAll(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Everything until the peer closes, or until nothing came for `quiet`.
    std::string readAll(std::chrono::milliseconds quiet = std::chrono::seconds(30)) {
        std::string out;
        while (readMore(out, quiet)) {
        }
        return out;
    }

    // One HTTP answer: its head, then as many bytes as its Content-Length says, or
    // everything until the peer closes when it gives none.
    std::string readResponse(std::chrono::milliseconds quiet = std::chrono::seconds(30)) {
        std::string out;
        std::size_t want = std::string::npos;
        for (;;) {
            if (want == std::string::npos) {
                const std::size_t head = out.find("\r\n\r\n");
                if (head != std::string::npos) {
                    const std::size_t at = lowered(out.substr(0, head)).find("\r\ncontent-length:");
                    if (at != std::string::npos) want = head + 4 + std::stoul(out.substr(at + 17));
                }
            }
            if (want != std::string::npos && out.size() >= want) return out;
            if (!readMore(out, quiet)) return out;
        }
    }

  private:
    // Appends what the peer sends next; false once it closes or sends nothing for `quiet`.
    bool readMore(std::string& out, std::chrono::milliseconds quiet) {
        char buf[65536];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(quiet.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            out.append(buf, static_cast<std::size_t>(n));
            return true;
        }
    }

    static std::string lowered(std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    int fd_ = -1;
    bool connected_ = false;
};

struct HttpResponse {
    int status = 0;  // 0 when no answer came
    std::string headers;
    std::string body;
};

inline HttpResponse parseHttpResponse(const std::string& raw) {
    HttpResponse r;
    const std::size_t end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/", 0) != 0 || end == std::string::npos) return r;
    const std::size_t space = raw.find(' ');
    r.status = std::stoi(raw.substr(space + 1, 3));
    r.headers = raw.substr(0, end);
    r.body = raw.substr(end + 4);
    return r;
}

// One request on a connection of its own. The answer ends at its Content-Length: the
// server lingers on the connection until the client closes it.
inline HttpResponse httpRequest(const std::string& host, int port, const std::string& request) {
    TcpConnection c(host, port);
    if (!c.connected() || !c.sendAll(request)) return {};
    return parseHttpResponse(c.readResponse());
}

inline HttpResponse httpGet(const std::string& host, int port, const std::string& path,
                            const std::string& extraHeaders = "") {
    return httpRequest(host, port,
                       "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" +
                           extraHeaders + "\r\n");
}

}  // namespace quorlan::test
