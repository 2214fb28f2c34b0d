/*
 * Sorts grid columns by turning cell texts into comparable keys. An address becomes a kind and its
 * raw bytes, a Since text becomes one number built from its date and time, and the keys are
 * compared instead of the texts. Where a text yields no such key, the comparison falls back to the
 * case-blind order of the site list. The results are -1, 0 or 1, except for the status rank, which
 * is a plain number to sort by.
 */
#include "sites/SiteOrder.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <ctime>
#include <optional>
#include <tuple>

#include "sites/DatReader.h"
#include "state/ProgramState.h"

namespace quorlan {

namespace {

// Needs nothing but operator<, so the same code serves ints, long longs and byte arrays, which
// compare byte by byte from the front.
template <typename T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The address's kind first (IPv4, IPv6, name, empty), then its bytes for the numeric ones.
std::tuple<int, std::array<unsigned char, 16>> addressKey(const std::string& text) {
    std::array<unsigned char, 16> bytes{};
    if (text.empty()) return {3, bytes};
    if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return {0, bytes};
    if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return {1, bytes};
    return {2, bytes};
}

// The month named `name` in the user's locale, as the clock writes it (0 to 11).
std::optional<int> monthOf(const std::string& name) {
    for (int m = 0; m < 12; ++m) {
        std::tm t{};
        t.tm_mon = m;
        t.tm_mday = 1;
        char buf[64];
        const std::size_t n = std::strftime(buf, sizeof buf, "%b", &t);
        if (n == name.size() && std::memcmp(buf, name.data(), n) == 0) return m;
    }
    return std::nullopt;
}

bool digitsAt(const std::string& s, std::size_t at, std::size_t count, int& value) {
    if (at + count > s.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Seconds on a scale that orders like the times: read from the end, where the fields
// have fixed widths ("dd, yyyy hh:nn:ss"), the month name before them.
std::optional<long long> sinceKey(const std::string& s) {
    constexpr std::size_t kTail = 17;  // "dd, yyyy hh:nn:ss"
    // The two extra characters are a space and at least one letter of the month; they keep at - 1
    // and monthEnd - 1 below from wrapping under zero.
    if (s.size() < kTail + 2) return std::nullopt;
    // For "Sun Dec 20, 2026 14:03:07", 25 characters long, at is 8, monthEnd 7 and monthStart 4,
    // which cuts out "Dec".
    const std::size_t at = s.size() - kTail;
    int day, year, hour, minute, second;
    if (!digitsAt(s, at, 2, day) || s.compare(at + 2, 2, ", ") != 0 || !digitsAt(s, at + 4, 4, year) ||
        s[at + 8] != ' ' || !digitsAt(s, at + 9, 2, hour) || s[at + 11] != ':' || !digitsAt(s, at + 12, 2, minute) ||
        s[at + 14] != ':' || !digitsAt(s, at + 15, 2, second) || s[at - 1] != ' ')
        return std::nullopt;
    const std::size_t monthEnd = at - 1;
    const std::size_t space = s.rfind(' ', monthEnd - 1);
    const std::size_t monthStart = space == std::string::npos ? 0 : space + 1;
    const std::optional<int> month = monthOf(s.substr(monthStart, monthEnd - monthStart));
    if (!month) return std::nullopt;
    // Counting 31 days to a month leaves gaps but keeps the order: December 31 still falls just
    // before January 1. The key is good for comparing, not for measuring the time between two
    // texts.
    return ((static_cast<long long>(year) * 12 + *month) * 31 + day) * 86400LL + hour * 3600 + minute * 60 + second;
}

}  // namespace

int compareAddresses(const std::string& a, const std::string& b) {
    const auto ka = addressKey(a), kb = addressKey(b);
    if (std::get<0>(ka) != std::get<0>(kb)) return threeWay(std::get<0>(ka), std::get<0>(kb));
    if (std::get<0>(ka) == 2) return compareTextsIgnoringCase(a, b);
    return threeWay(std::get<1>(ka), std::get<1>(kb));
}

int compareSinceTexts(const std::string& a, const std::string& b) {
    const auto ka = sinceKey(a), kb = sinceKey(b);
    if (ka && kb) return threeWay(*ka, *kb);
    // With one readable time, that side goes first.
    if (ka || kb) return ka ? -1 : 1;
    return compareTextsIgnoringCase(a, b);
}

int statusRank(SiteStatus status, bool degraded) {
    if (status == SiteStatus::Down) return 0;
    if (status == SiteStatus::Up) return degraded ? 1 : 2;
    return 3;
}

int compareTextsIgnoringCase(const std::string& a, const std::string& b) {
    const int c = compareSiteKeys(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace quorlan
