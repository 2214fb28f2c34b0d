#pragma once

#include <string>
#include <vector>

namespace quorlan {

// What the Ping page's logic sees of its controls: the combo box `pingAddress` (edit text and
// history items), the result memo `pingResults` and the button `pingButton`.
class PingView {
public:
    virtual ~PingView() = default;
    virtual std::string editText() const = 0;
    virtual std::vector<std::string> historyItems() const = 0;
    virtual void setHistoryItems(const std::vector<std::string>& items) = 0;
    virtual void clearResults() = 0;
    virtual void appendResult(const std::string& line) = 0;
    virtual void setButtonEnabled(bool enabled) = 0;
};

}  // namespace quorlan
