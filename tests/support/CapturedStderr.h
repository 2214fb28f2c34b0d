#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/TempDir.h"

namespace quorlan::test {

// Standard error goes to a file while this lives, so that a test can read what the
// code under test printed there; it is put back afterwards.
class CapturedStderr {
public:
    CapturedStderr() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        std::FILE* f = std::fopen(dir_.file("stderr").c_str(), "w");
        if (f) {
            ::dup2(::fileno(f), 2);
            std::fclose(f);
        }
    }
    ~CapturedStderr() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
        }
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    std::string text() const {
        std::fflush(stderr);
        return dir_.read("stderr");
    }

private:
    TempDir dir_;
    int saved_ = -1;
};

}  // namespace quorlan::test
