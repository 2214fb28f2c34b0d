/*
 * Decides from the bytes received so far what an HTTP client wants. judgeRequest checks the
 * request line as soon as it is whole, then waits for the blank line that ends the head, picks the
 * answer from method and path, and scans the headers for gzip support. It keeps no state, so the
 * caller passes everything from the first byte again whenever more arrives, until the verdict is
 * no longer Incomplete.
 */
#include "metrics/HttpRequestHead.h"

#include <algorithm>
#include <cctype>

namespace quorlan {

namespace {

// The characters HTTP allows in a method name. The unsigned char parameter matters: isalnum is
// undefined for the negative values a plain char can have.
bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strips a carriage return at the end as well, since header lines are split at the newline alone
// and keep theirs.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

RequestVerdict bad(std::string reason) {
    return {RequestVerdict::Bad, false, std::move(reason)};
}

// "METHOD TARGET HTTP/1.x": empty when the line is that, else why not.
std::string requestLineFault(std::string_view line, std::string_view& method, std::string_view& target) {
    // A missing first blank carries npos over to `second`, so one test covers both. "GET /metrics"
    // without a version fails there, before method and target are set.
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return "the request line is not METHOD TARGET VERSION";
    method = line.substr(0, first);
    target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!isToken(method)) return "the method is no token";
    if (target.empty() || target.front() != '/') return "the target is no path";
    // Only a tab can be found here, as the target ends at the second blank. A third blank ends up
    // in the version and fails its length check.
    if (target.find_first_of(" \t") != std::string_view::npos) return "the target holds a blank";
    // Exactly eight characters with a digit at the end: HTTP/1.0 and HTTP/1.1 pass, HTTP/2 and
    // HTTP/1.10 do not.
    if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || !std::isdigit(static_cast<unsigned char>(version[7])))
        return "only HTTP/1.x is served";
    return "";
}

// Whether an Accept-Encoding value offers gzip (and does not refuse it with q=0).
bool offersGzip(std::string_view value) {
    const std::string v = lowered(value);
    for (std::size_t at = 0; at < v.size();) {
        // Without a further comma the item runs to the end of the value, and `at` then moves past
        // the size and ends the loop.
        const std::size_t end = std::min(v.find(',', at), v.size());
        const std::string_view item = trimmed(std::string_view(v).substr(at, end - at));
        const std::string_view coding = trimmed(item.substr(0, item.find(';')));
        if (coding == "gzip" || coding == "x-gzip") {
            const std::size_t q = item.find("q=");
            if (q == std::string_view::npos) return true;
            const std::string_view weight = trimmed(item.substr(q + 2));
            // A weight made only of zeros and points, such as "0" or "0.000", refuses gzip, as
            // does an empty one; "0.5" has another digit and accepts it. The first gzip item
            // decides, and later ones are not looked at.
            return !(weight.empty() || std::all_of(weight.begin(), weight.end(), [](char c) { return c == '0' || c == '.'; }));
        }
        at = end + 1;
    }
    return false;
}

}  // namespace

RequestVerdict judgeRequest(std::string_view received) {
    const std::size_t lineEnd = received.find('\n');
    // Having no newline yet is normal for a request that arrives in parts. It becomes an error
    // only once more than 8192 bytes have come without one.
    if (lineEnd == std::string_view::npos)
        return received.size() > kMaxRequestHeadBytes ? bad("the request line is too long")
                                                      : RequestVerdict{};
    std::string_view method, target;
    std::string_view line = received.substr(0, lineEnd);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string fault = requestLineFault(line, method, target);
    if (!fault.empty()) return bad(fault);

    std::size_t headEnd = received.find("\r\n\r\n");
    std::size_t skip = 4;
    // Takes whichever blank line comes first, with or without carriage returns. npos is the
    // largest value, so the comparison also holds when either form is absent.
    if (const std::size_t bare = received.find("\n\n"); bare < headEnd) {
        headEnd = bare;
        skip = 2;
    }
    // An end found beyond the limit means more than 8192 bytes were received, so that case is
    // always Bad; Incomplete is left for a head that has not ended and is still within the limit.
    if (headEnd == std::string_view::npos || headEnd + skip > kMaxRequestHeadBytes)
        return received.size() > kMaxRequestHeadBytes ? bad("the request head is over 8 KiB")
                                                      : RequestVerdict{};

    RequestVerdict verdict;
    // The query is cut off, so "/metrics?x=1" is served like "/metrics".
    const std::string_view path = target.substr(0, target.find('?'));
    // NotFound stands unless a GET for a known path replaces it, so a POST to /metrics ends up
    // here too.
    verdict.kind = RequestVerdict::NotFound;
    if (method == "GET" && path == "/metrics") verdict.kind = RequestVerdict::Metrics;
    if (method == "GET" && path == "/") verdict.kind = RequestVerdict::StatusPage;
    if (method == "GET" && path == "/status.json") verdict.kind = RequestVerdict::StatusJson;
    // The one extra byte lets the last header keep its line end. With no headers, "GET / HTTP/1.1"
    // has headEnd at 14 and lineEnd at 15; the min turns 15 - 16 into a length of 0 instead of
    // letting the unsigned subtraction wrap.
    std::string_view headers = received.substr(lineEnd + 1, headEnd + 1 - std::min(headEnd + 1, lineEnd + 1));
    while (!headers.empty()) {
        const std::size_t end = std::min(headers.find('\n'), headers.size());
        const std::string_view header = headers.substr(0, end);
        headers.remove_prefix(std::min(end + 1, headers.size()));
        const std::size_t colon = header.find(':');
        if (colon == std::string_view::npos) continue;
        // Header names compare without regard to case. One header that offers gzip is enough; a
        // later one does not take it back.
        if (lowered(trimmed(header.substr(0, colon))) == "accept-encoding" && offersGzip(header.substr(colon + 1)))
            verdict.gzip = true;
    }
    return verdict;
}

}  // namespace quorlan
