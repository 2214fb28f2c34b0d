#pragma once

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileDialogs.h"
#include "state/WindowOps.h"
#include "reports/ReportRun.h"
#include "ui/ReportDialog.h"

class QLabel;
class QPushButton;

namespace quorlan {

struct HistoryReportDeps {
    ReportWriter& writer;
    ReportOptions& options;
    FileDialog& fileDialog;  // where the report goes
    WindowShell& window;     // a failure is told here
    // The rules' groups, and each site's group and thresholds as they stand now: a copy
    // the report's thread may read.
    std::function<std::vector<std::string>()> groups;
    std::function<SiteContextReads()> context;
    std::function<void(const std::string& path)> openInBrowser;
    std::string version;
};

// The History page's "Report...": asks what and where, writes the report away from the
// window's thread and says how it ended; an HTML report opens in the browser when asked.
class HistoryReportControl : public QWidget {
    Q_OBJECT
public:
    struct PageSpan {
        std::int64_t fromMs, toMs;
        std::string text;
    };
    using Now = std::function<std::int64_t()>;
    using CurrentSpan = std::function<PageSpan()>;

    HistoryReportControl(HistoryReportDeps deps, Now now, CurrentSpan span, QWidget* parent = nullptr);
    ~HistoryReportControl() override;

    void start();
    bool running() const { return job_ != nullptr; }

    static constexpr int kPollMs = 100;

signals:
    void finished();

private:
    void poll();

    HistoryReportDeps d_;
    Now now_;
    CurrentSpan span_;
    FileDialogState fileState_;
    std::unique_ptr<ReportJob> job_;
    std::string path_;
    bool open_ = false;
    QPushButton* button_;
    QLabel* result_;
    QTimer poll_;
};

}  // namespace quorlan
