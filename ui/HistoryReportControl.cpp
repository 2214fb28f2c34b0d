/*
 * Runs one report at a time from a button. start() asks what to report and then where to put it,
 * hands a complete order to the writer and keeps the job it gets back. poll(), driven by a timer,
 * looks for that job's result, tells the user how it ended and emits finished(). job_ links the
 * two: while it is set, start() returns at once and running() is true.
 */
#include "ui/HistoryReportControl.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

#include "reports/ReportPeriods.h"
#include "ui/DisplayText.h"

namespace quorlan {

namespace {

constexpr const char* Caption = "Quorlan";

const char* extensionOf(ReportFormat format) {
    switch (format) {
    case ReportFormat::Csv: return "csv";
    case ReportFormat::Json: return "json";
    case ReportFormat::Html: break;
    }
    return "html";
}

std::vector<FileFilter> filtersFor(ReportFormat format) {
    switch (format) {
    case ReportFormat::Csv: return {{"CSV files", "*.csv"}, {"All Files", "*"}};
    case ReportFormat::Json: return {{"JSON files", "*.json"}, {"All Files", "*"}};
    case ReportFormat::Html: break;
    }
    return {{"HTML pages", "*.html"}, {"All Files", "*"}};
}

// Only the start of the span is read, in local time, and named in English whatever the system's
// locale, such as "May 2026".
std::string monthName(TimeSpan month) {
    return QLocale(QLocale::English).toString(QDateTime::fromMSecsSinceEpoch(month.fromMs), QStringLiteral("MMMM yyyy")).toStdString();
}

}  // namespace

// The writer, both dialogs and the window in `deps` are held by reference, so they must outlive
// this control.
HistoryReportControl::HistoryReportControl(HistoryReportDeps deps, Now now, CurrentSpan span, QWidget* parent)
    : QWidget(parent), d_(std::move(deps)), now_(std::move(now)), span_(std::move(span)) {
    fileState_.title = "Report";
    button_ = new QPushButton(QStringLiteral("&Report..."));
    button_->setObjectName("historyReport");
    result_ = new QLabel;
    result_->setObjectName("historyReportResult");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(button_);
    row->addWidget(result_);
    connect(button_, &QPushButton::clicked, this, &HistoryReportControl::start);
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &HistoryReportControl::poll);
}

// A report under way is waited for: its thread reads a connection of its own.
HistoryReportControl::~HistoryReportControl() = default;

void HistoryReportControl::start() {
    if (job_) return;
    // The clock and the page's span are read once, before the dialogs open, so the periods offered
    // are the ones reported even if a dialog stays open past the end of a month.
    const std::int64_t now = now_();
    const PageSpan page = span_();
    const TimeSpan last = lastWholeMonth(now), current = monthOf(now);
    const std::optional<ReportChoice> choice =
        d_.options.ask({d_.groups(), monthName(last), monthName(current) + " so far", page.text});
    if (!choice) return;
    fileState_.defaultExtension = extensionOf(choice->format);
    fileState_.filters = filtersFor(choice->format);
    fileState_.filterIndex = 1;
    // Keeps the folder of the last choice and renews only the name: with HTML chosen,
    // "/tmp/may.csv" becomes "/tmp/quorlan-report.html". Without a slash the bare name is
    // proposed.
    const std::size_t slash = fileState_.fileName.rfind('/');
    fileState_.fileName = (slash == std::string::npos ? std::string() : fileState_.fileName.substr(0, slash + 1)) +
                          "quorlan-report." + fileState_.defaultExtension;
    if (!d_.fileDialog.execute(fileState_)) return;
    path_ = withDefaultExtension(fileState_.fileName, fileState_.defaultExtension);

    ReportOrder order;
    order.request.nowMs = now;
    order.request.group = choice->group;
    order.request.method = choice->method;
    order.request.version = d_.version;
    switch (choice->period) {
    case ReportChoice::Period::LastMonth: order.request.period = last; break;
    case ReportChoice::Period::ThisMonth: order.request.period = current; break;
    case ReportChoice::Period::PageSpan: order.request.period = {page.fromMs, page.toMs}; break;
    }
    order.context = d_.context();
    order.format = choice->format;
    order.path = path_;
    open_ = choice->openWhenWritten && choice->format == ReportFormat::Html;
    job_ = d_.writer.start(std::move(order));
    button_->setEnabled(false);
    result_->setText(QStringLiteral("Writing the report..."));
    poll_.start();
}

void HistoryReportControl::poll() {
    if (!job_) return;
    // No value means the job is still running; an empty string means success, and other text is
    // the reason it failed.
    const std::optional<std::string> failure = job_->result();
    if (!failure) return;
    // The job is dropped before the outcome is told, so a receiver of finished() can call start()
    // again.
    poll_.stop();
    job_.reset();
    button_->setEnabled(true);
    if (failure->empty()) {
        result_->setText(QStringLiteral("Report written to %1").arg(toDisplayText(path_)));
        if (open_ && d_.openInBrowser) d_.openInBrowser(path_);
    } else {
        result_->setText(QStringLiteral("Report failed"));
        d_.window.showMessage("The report could not be written to " + path_ + ": " + *failure + ".", Caption);
    }
    emit finished();
}

}  // namespace quorlan
