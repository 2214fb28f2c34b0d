#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reports/ReportText.h"

class QWidget;

namespace quorlan {

// What the History page offers to report on: the rules' groups and its periods in words.
struct ReportOffer {
    std::vector<std::string> groups;  // none without rules
    std::string lastMonth;            // "December 2026"
    std::string thisMonth;
    std::string pageSpan;             // "the last 24 h (...)"
};

struct ReportChoice {
    enum class Period { LastMonth, ThisMonth, PageSpan };
    Period period = Period::LastMonth;
    std::optional<std::string> group;  // every group when none
    ReportFormat format = ReportFormat::Html;
    ReportMethod method;
    bool openWhenWritten = true;  // an HTML report in the desktop's browser
};

// Asks what to report; nothing when the user cancels.
class ReportOptions {
public:
    virtual ~ReportOptions() = default;
    virtual std::optional<ReportChoice> ask(const ReportOffer& offer) = 0;
};

// The modal "Availability Report" dialog. The last choice is offered again.
class QtReportOptions : public ReportOptions {
public:
    explicit QtReportOptions(QWidget* parent) : parent_(parent) {}
    std::optional<ReportChoice> ask(const ReportOffer& offer) override;

private:
    QWidget* parent_;
    ReportChoice last_;
};

}  // namespace quorlan
