#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quorlan::test {

// Sets TZ (a POSIX rule such as "CET-1CEST,M3.5.0,M10.5.0/3", needing no zone files) for
// the C library's local time while it lives.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

inline constexpr const char* CentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace quorlan::test
