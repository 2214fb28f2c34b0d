/*
 * Runs one export at a time from a button. start() asks for the choice and then the file, hands
 * both to the exporter and starts a timer. On that timer poll() copies the job's state, moves the
 * progress bar and, once there is an outcome, calls ended(), which puts the widgets back and
 * reports the result. job_ is set exactly while an export is under way, and fileState_ carries the
 * folder from one export to the next.
 */
#include "ui/HistoryExportControl.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

#include "ui/DisplayText.h"

namespace quorlan {

namespace {

constexpr const char* Caption = "Quorlan";

std::vector<FileFilter> filtersFor(ExportFormat format) {
    if (format == ExportFormat::Json) return {{"JSON files", "*.json"}, {"All Files", "*"}};
    return {{"CSV files", "*.csv"}, {"All Files", "*"}};
}

// A path with its folder kept and its name made for this export: "quorlan-outages.csv".
std::string suggestedName(const std::string& previous, const ExportChoice& choice) {
    // After "/data/old.csv" an export of outages as JSON suggests "/data/quorlan-outages.json"; a
    // previous name without a slash gives the bare file name.
    const std::size_t slash = previous.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : previous.substr(0, slash + 1);
    return folder + (choice.content == ExportContent::Outages ? "quorlan-outages." : "quorlan-echoes.") +
           (choice.format == ExportFormat::Json ? "json" : "csv");
}

}  // namespace

HistoryExportControl::HistoryExportControl(HistoryExportDeps deps, SelectedSite selected, CurrentSpan span,
                                           QWidget* parent)
    : QWidget(parent), d_(deps), selected_(std::move(selected)), span_(std::move(span)) {
    fileState_.title = "Export";
    exportButton_ = new QPushButton(QStringLiteral("E&xport..."));
    exportButton_->setObjectName("historyExport");
    progress_ = new QProgressBar;
    progress_->setObjectName("historyExportProgress");
    progress_->setMaximumWidth(200);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"));
    cancelButton_->setObjectName("historyExportCancel");
    result_ = new QLabel;
    result_->setObjectName("historyExportResult");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(exportButton_);
    row->addWidget(progress_);
    row->addWidget(cancelButton_);
    row->addWidget(result_);
    progress_->hide();
    cancelButton_->hide();
    connect(exportButton_, &QPushButton::clicked, this, &HistoryExportControl::start);
    connect(cancelButton_, &QPushButton::clicked, this, &HistoryExportControl::cancel);
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &HistoryExportControl::poll);
}

// A job still under way is cancelled and its thread waited for: its file is left unwritten.
HistoryExportControl::~HistoryExportControl() = default;

void HistoryExportControl::start() {
    if (job_) return;
    // Span and site are taken once, before the dialogs open, so the export covers what the dialog
    // offered however long the user takes.
    const Span span = span_();
    const std::optional<SiteKey> site = selected_();
    const std::optional<ExportChoice> choice = d_.options.ask({site, span.text});
    if (!choice) return;
    fileState_.defaultExtension = choice->format == ExportFormat::Json ? "json" : "csv";
    fileState_.filters = filtersFor(choice->format);
    fileState_.filterIndex = 1;
    // The format may differ from the last export's, so the name is made anew and just the folder
    // is kept.
    fileState_.fileName = suggestedName(fileState_.fileName, *choice);
    if (!d_.fileDialog.execute(fileState_)) return;
    path_ = withDefaultExtension(fileState_.fileName, fileState_.defaultExtension);

    ExportRequest request;
    request.content = choice->content;
    request.format = choice->format;
    // For all sites request.sites stays as it was constructed.
    if (!choice->allSites && site) request.sites = {site->address, site->location};
    request.fromMs = span.fromMs;
    request.toMs = span.toMs;
    // From here running() is true and a further start() returns at once, until ended() resets
    // job_.
    job_ = d_.exporter.start(request, path_);
    exportButton_->setEnabled(false);
    result_->clear();
    progress_->setRange(0, 0);  // busy until the rows are counted
    progress_->show();
    cancelButton_->show();
    poll_.start();
}

// Only asks the job to stop. The Cancel button and the bar stay until poll() sees the outcome.
void HistoryExportControl::cancel() {
    if (job_) job_->cancel();
}

void HistoryExportControl::poll() {
    if (!job_) return;
    const ExportState state = job_->state();
    // state is a local copy, so the outcome stays valid while ended() destroys the job it came
    // from.
    if (state.outcome) return ended(*state.outcome);
    if (state.totalRows > 0) {
        // A progress bar counts in int: millions of rows are shown in thousands.
        const int scale = state.totalRows > 1'000'000 ? 1000 : 1;
        // With 2,500,000 rows in all the range is 0 to 2500, and 1,250,000 rows done show as 1250.
        progress_->setRange(0, static_cast<int>(state.totalRows / scale));
        progress_->setValue(static_cast<int>(state.rows / scale));
    }
}

void HistoryExportControl::ended(const ExportOutcome& outcome) {
    // The timer and the job go first, so that code reached through the message or finished() finds
    // no export running and may start another.
    poll_.stop();
    job_.reset();
    progress_->hide();
    cancelButton_->hide();
    exportButton_->setEnabled(true);
    const QString path = toDisplayText(path_);
    switch (outcome.end) {
    case ExportOutcome::End::Written:
        // The three arguments are filled in together, so a "%1" within the path is left as it is.
        // An unset fileComplete counts as complete and adds nothing.
        result_->setText(QStringLiteral("%1 %2 written to %3")
                             .arg(QLocale().toString(static_cast<qlonglong>(outcome.rows)),
                                  outcome.rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"), path));
        // The export reads the file; what this run kept in memory only is not in it.
        if (d_.fileComplete && !d_.fileComplete())
            result_->setText(result_->text() +
                             QStringLiteral(" (without this run's history since the file could not be written)"));
        break;
    case ExportOutcome::End::Cancelled:
        result_->setText(QStringLiteral("Export cancelled; %1 was not written").arg(path));
        break;
    case ExportOutcome::End::ReadFailed:
    case ExportOutcome::End::WriteFailed:
        // The label stays short; the path and the reason go into the message.
        result_->setText(QStringLiteral("Export failed"));
        d_.window.showMessage("The history could not be exported to " + path_ + ": " + outcome.reason + ".", Caption);
        break;
    }
    emit finished();
}

}  // namespace quorlan
