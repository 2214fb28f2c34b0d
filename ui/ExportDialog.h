#pragma once

#include <optional>
#include <string>

#include "history/HistoryExport.h"
#include "monitor/MonitorEvents.h"

class QWidget;

namespace quorlan {

// What the History page offers to export: its selected site, if any, and its span in words.
struct ExportOffer {
    std::optional<SiteKey> selected;
    std::string span;  // "the last 1 h (2026-12-21 07:45 to 08:45)"
};

struct ExportChoice {
    ExportContent content = ExportContent::Samples;
    ExportFormat format = ExportFormat::Csv;
    bool allSites = false;  // else the selected site only
};

// Asks what to export; nothing when the user cancels.
class ExportOptions {
public:
    virtual ~ExportOptions() = default;
    virtual std::optional<ExportChoice> ask(const ExportOffer& offer) = 0;
};

// The modal "Export History" dialog. The last choice is offered again.
class QtExportOptions : public ExportOptions {
public:
    explicit QtExportOptions(QWidget* parent) : parent_(parent) {}
    std::optional<ExportChoice> ask(const ExportOffer& offer) override;

private:
    QWidget* parent_;
    ExportChoice last_;
};

}  // namespace quorlan
