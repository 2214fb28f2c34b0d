#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "history/HistoryQuery.h"
#include "ui/HistoryExportControl.h"
#include "ui/HistoryReportControl.h"
#include "history/OutageTraces.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QSortFilterProxyModel;
class QTableView;
class QTableWidget;

namespace quorlan {

class HistoryPlot;
class HistoryTableModel;

// The History page: a sortable table of every site's figures above a plot of the selected
// site over the chosen span. Table and plot are read from the store over one and the same
// span, so that they agree; each is drawn when its answer comes. A site's status and last
// round trip follow the statistics a few times a second. A DOWN period's tooltip gives the
// verdicts of the traces taken when it began and ended; a click on it shows their hops
// side by side in a table beside the plot.
class HistoryPage : public QWidget {
    Q_OBJECT
public:
    using NowMs = std::function<std::int64_t()>;  // the wall clock, in ms since the epoch

    HistoryPage(HistoryQuery& history, NowMs now, QWidget* parent = nullptr);
    ~HistoryPage() override;

    // Selects `site` in the table and plots it.
    void showSite(const SiteKey& site);
    std::optional<SiteKey> selectedSite() const;
    // The arrow keys then move from site to site.
    void focusTable();
    // Reads the statistics now if they changed; the refresh timer calls it while the
    // page is shown.
    void refresh();
    // Stops refreshing and ignores plots still on their way; for closing.
    void shutdown();
    // Shows "Export...", which writes the selected site or all sites over the page's span.
    void enableExport(HistoryExportDeps deps);
    // Shows "Report...", an availability report over a month or the page's span.
    void enableReport(HistoryReportDeps deps);

    // What the next start restores: the splitter between table and plot, and the span by
    // its length, which stays meaningful when the list of spans changes.
    QByteArray splitterState() const;
    void restoreSplitter(const QByteArray& state);
    std::int64_t spanSeconds() const;
    // Chooses the span of that length; a length the page does not offer changes nothing.
    void chooseSpanSeconds(std::int64_t seconds);

    // The footer's words for what the file holds: "History file 12.3 MB of 1024 MB; every
    // echo since ..., minutes since ..., hours since ...".
    static QString extentText(const HistoryExtent& extent);

    static constexpr int kRefreshMs = 250;
    // The span of sites that keep changing is read again at most this often, and for
    // long spans only once a pixel column's worth of time has passed.
    static constexpr int kReplotMs = 2000;

    // The hops of the DOWN period of that index in the plot, as a click on it shows them.
    void showTracesOf(int period);
    // What hovering over each DOWN period of the plot shows, in its order.
    QStringList downPeriodTexts() const;

signals:
    void plotted();       // a prepared plot is on screen
    void tracesIn();      // the plot's DOWN periods have their traces
    void spanFiguresIn();  // the table shows the figures of the latest span read

protected:
    void showEvent(QShowEvent* event) override;

private:
    void selectionChanged();
    // Takes the span up to now and reads the table's figures and the plot over it.
    void readSpan();
    void requestSpanFigures();
    void replot();
    void clearPlot();
    void requestTraces(const SiteKey& site, std::int64_t toMs, std::vector<DownPeriod> down, std::uint64_t generation);
    void clearTraces();
    void requestExtent();
    void requestAddressInUse();
    std::int64_t spanMs() const;
    // The span ending at `toMs` in words, for the export and report dialogs.
    std::string spanInWords(std::int64_t fromMs, std::int64_t toMs) const;
    std::int64_t replotAfterMs() const;

    HistoryQuery& history_;
    NowMs now_;
    HistoryTableModel* model_;
    QSortFilterProxyModel* sorted_;
    QTableView* table_;
    QComboBox* span_;
    HistoryPlot* plot_;
    QHBoxLayout* spanRow_;
    QWidget* traceBox_;
    QLabel* traceTitle_;
    QTableWidget* traceTable_;
    std::vector<OutageTraces> periodTraces_;  // of the plot's DOWN periods, in order
    std::optional<StoredUsualPath> usualPath_;  // of the site plotted, beside its traces
    QLabel* addressInUse_;
    QLabel* footer_;

    QTimer refreshTimer_;
    std::uint64_t seenVersion_ = 0;
    bool everRead_ = false;
    std::int64_t fromMs_ = 0, toMs_ = 0;  // the span last read
    std::uint64_t plotGeneration_ = 0;
    std::uint64_t figuresGeneration_ = 0;
    int readsInFlight_ = 0;
    bool spanStale_ = false;
    QElapsedTimer sinceLastRead_;
    bool closed_ = false;
};

}  // namespace quorlan
