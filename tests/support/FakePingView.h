#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ping/PingView.h"

namespace quorlan::test {

// The Ping page's controls as plain data; each result line with the loop's clock of its
// writing when `now` is set.
struct FakePingView : PingView {
    std::string editText() const override { return text; }
    std::vector<std::string> historyItems() const override { return history; }
    void setHistoryItems(const std::vector<std::string>& items) override { history = items; }
    void clearResults() override {
        results.clear();
        resultTimes.clear();
    }
    void appendResult(const std::string& line) override {
        results.push_back(line);
        resultTimes.push_back(now ? now() : 0);
    }
    void setButtonEnabled(bool on) override { buttonEnabled = on; }

    std::function<std::int64_t()> now;
    std::string text;
    std::vector<std::string> history;
    std::vector<std::string> results;
    std::vector<std::int64_t> resultTimes;  // ms of the loop's clock
    bool buttonEnabled = true;
};

}  // namespace quorlan::test
