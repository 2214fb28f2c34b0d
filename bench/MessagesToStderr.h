#pragma once

#include <cstdio>
#include <string>

#include "state/WindowOps.h"

namespace quorlan::bench {

// A window for history benchmarks: no page, no width, and every message on stderr, so a
// store's trouble shows in the run's output.
struct MessagesToStderr : WindowShell {
    void setActivePage(Page) override {}
    int width() const override { return 0; }
    void setWidth(int) override {}
    void showMessage(const std::string& text, const std::string&) override {
        std::fprintf(stderr, "message: %s\n", text.c_str());
    }
    void beep() override {}
};

}  // namespace quorlan::bench
