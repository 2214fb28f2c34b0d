#pragma once

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "history/ExportRun.h"
#include "platform/FileDialogs.h"
#include "state/WindowOps.h"
#include "ui/ExportDialog.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace quorlan {

struct HistoryExportDeps {
    HistoryExporter& exporter;
    ExportOptions& options;
    FileDialog& fileDialog;  // where the export goes
    WindowShell& window;     // a failure is told here
    // False once history has gone to memory: what came since is not in the file.
    std::function<bool()> fileComplete = {};
};

// The History page's "Export...": asks what and where, then writes it away from the
// window's thread with a progress bar and a Cancel button beside it, and says how it ended.
class HistoryExportControl : public QWidget {
    Q_OBJECT
public:
    struct Span {
        std::int64_t fromMs, toMs;
        std::string text;  // in words, for the dialog
    };
    using SelectedSite = std::function<std::optional<SiteKey>()>;
    using CurrentSpan = std::function<Span()>;

    HistoryExportControl(HistoryExportDeps deps, SelectedSite selected, CurrentSpan span, QWidget* parent = nullptr);
    ~HistoryExportControl() override;

    void start();
    void cancel();
    bool running() const { return job_ != nullptr; }

    static constexpr int kPollMs = 100;

signals:
    void finished();  // an export ended, however

private:
    void poll();
    void ended(const ExportOutcome& outcome);

    HistoryExportDeps d_;
    SelectedSite selected_;
    CurrentSpan span_;
    FileDialogState fileState_;
    std::unique_ptr<ExportJob> job_;
    std::string path_;
    QPushButton* exportButton_;
    QProgressBar* progress_;
    QPushButton* cancelButton_;
    QLabel* result_;
    QTimer poll_;
};

}  // namespace quorlan
