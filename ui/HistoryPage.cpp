/*
 * Shows a table of sites with their figures over a chosen span, a plot of the selected site, and
 * the traced paths of a clicked DOWN period. A timer compares the history's version with the last
 * one seen, and readSpan() then fixes the two ends of the span and asks for figures, plot, file
 * extent and address. Answers arrive in callbacks, which drop them when the page is gone or
 * closed, or when a newer request or another selection has overtaken them. The plot's answer
 * starts the request for traces, so these follow the same generation number as the plot.
 */
#include "ui/HistoryPage.h"

#include <QChart>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QDateTime>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "alerts/TraceText.h"
#include "history/Downsample.h"
#include "net/PathTraceText.h"
#include "ui/DisplayText.h"
#include "ui/HistoryPlot.h"
#include "ui/HistoryTableModel.h"
#include "ui/RestOfWidthColumn.h"

namespace quorlan {

namespace {

// The 64-bit type matters: 30 * 24 * kHourMs is 2,592,000,000, more than a 32-bit int holds.
constexpr std::int64_t kHourMs = 3600 * 1000;

struct Span {
    const char* text;
    std::int64_t ms;
};
constexpr Span kSpans[] = {{"15 min", kHourMs / 4},
                           {"1 h", kHourMs},
                           {"24 h", 24 * kHourMs},
                           {"7 d", 7 * 24 * kHourMs},
                           {"30 d", 30 * 24 * kHourMs}};
constexpr int kFirstSpan = 1;  // an hour: long enough to see a pattern, short enough to see each echo

QString verdictLine(const char* when, const std::optional<StoredTrace>& t) {
    return QStringLiteral("Path at %1: ").arg(QLatin1String(when)) +
           (t ? toDisplayText(verdictOf(t->trace)) : QStringLiteral("not traced"));
}

// The DOWN line is there even without a trace, the Up line just when one was stored. The click is
// offered under the same condition on which showTracesOf() opens the panel: at least one of the
// two traces.
QString periodText(const OutageTraces& t) {
    QString text = verdictLine("DOWN", t.down);
    if (t.up) text += QStringLiteral("\n") + verdictLine("Up", t.up);
    if (t.down || t.up) text += QStringLiteral("\nClick for the hops.");
    // The export and the report also know the outage's first failed echo, a little earlier.
    text += QStringLiteral("\nShaded from the DOWN decision, not the first failed echo.");
    return text;
}

QString usualWhenText(const std::optional<StoredUsualPath>& usual) {
    if (!usual) return QStringLiteral("not traced yet");
    return QDateTime::fromSecsSinceEpoch(usual->atSeconds).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString whenText(const std::optional<StoredTrace>& t) {
    if (!t) return QStringLiteral("not traced");
    return QDateTime::fromMSecsSinceEpoch(
               std::chrono::duration_cast<std::chrono::milliseconds>(t->at.time_since_epoch()).count())
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

HistoryPage::HistoryPage(HistoryQuery& history, NowMs now, QWidget* parent)
    : QWidget(parent), history_(history), now_(std::move(now)) {
    model_ = new HistoryTableModel(this);
    sorted_ = new QSortFilterProxyModel(this);
    sorted_->setSourceModel(model_);
    sorted_->setSortRole(HistoryTableModel::SortRole);
    sorted_->setSortCaseSensitivity(Qt::CaseInsensitive);
    // Rows move by themselves when new figures change the sort column, so a view row is no lasting
    // name for a site; the code maps it to the model and keeps the SiteKey.
    sorted_->setDynamicSortFilter(true);

    table_ = new QTableView;
    table_->setObjectName("historyTable");
    table_->setModel(sorted_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(20);
    // Every column as wide as its texts; the failure's words take what is left.
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    new RestOfWidthColumn(*table_, HistoryTableModel::LastFailure);
    table_->setSortingEnabled(true);
    table_->sortByColumn(HistoryTableModel::Location, Qt::AscendingOrder);
    // setModel() gives the view a new selection model, so this connection has to come after it.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &HistoryPage::selectionChanged);

    span_ = new QComboBox;
    span_->setObjectName("historySpan");
    for (const Span& s : kSpans) span_->addItem(QString::fromLatin1(s.text), QVariant::fromValue<qlonglong>(s.ms));
    // Filling the box and choosing the first span both come before the connection, so neither
    // starts a read while the page is half built.
    span_->setCurrentIndex(kFirstSpan);
    connect(span_, &QComboBox::currentIndexChanged, this, &HistoryPage::readSpan);

    plot_ = new HistoryPlot;
    plot_->setObjectName("historyPlot");
    connect(plot_, &HistoryPlot::downPeriodClicked, this, &HistoryPage::showTracesOf);

    traceTitle_ = new QLabel;
    traceTitle_->setObjectName("historyTraceTitle");
    traceTitle_->setWordWrap(true);
    traceTable_ = new QTableWidget(0, 3);
    traceTable_->setObjectName("historyTrace");
    traceTable_->setHorizontalHeaderLabels({QStringLiteral("At DOWN"), QStringLiteral("At Up"), QStringLiteral("Usual path")});
    traceTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    traceTable_->setWordWrap(false);
    traceTable_->verticalHeader()->hide();
    traceTable_->verticalHeader()->setDefaultSectionSize(20);
    traceTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    traceBox_ = new QWidget;
    auto* traceLayout = new QVBoxLayout(traceBox_);
    traceLayout->setContentsMargins(0, 0, 0, 0);
    traceLayout->addWidget(traceTitle_);
    traceLayout->addWidget(traceTable_, 1);
    traceBox_->hide();  // until a DOWN period is clicked
    auto* plotAndTrace = new QSplitter(Qt::Horizontal);
    plotAndTrace->setObjectName("historyPlotSplitter");
    plotAndTrace->addWidget(plot_);
    plotAndTrace->addWidget(traceBox_);
    plotAndTrace->setStretchFactor(0, 3);
    plotAndTrace->setStretchFactor(1, 2);

    addressInUse_ = new QLabel;
    addressInUse_->setObjectName("historyAddressInUse");
    addressInUse_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    footer_ = new QLabel;
    footer_->setObjectName("historyFooter");

    auto* lower = new QWidget;
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    spanRow_ = new QHBoxLayout;
    spanRow_->addWidget(new QLabel(QStringLiteral("Span:")));
    spanRow_->addWidget(span_);
    spanRow_->addStretch();
    spanRow_->addWidget(addressInUse_);
    lowerLayout->addLayout(spanRow_);
    lowerLayout->addWidget(plotAndTrace, 1);
    lowerLayout->addWidget(footer_);

    auto* split = new QSplitter(Qt::Vertical);
    split->setObjectName("historySplitter");
    split->addWidget(table_);
    split->addWidget(lower);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    // Out of sight nothing needs to follow; showing the page catches up at once.
    connect(&refreshTimer_, &QTimer::timeout, this, [this] {
        if (isVisible()) refresh();
    });
    refreshTimer_.start(kRefreshMs);
    refresh();
}

HistoryPage::~HistoryPage() { shutdown(); }

// The order matters: refresh() first brings the list up to date, then a span still stale is read
// without the wait that refresh() applies, and last a site is chosen from the rows now listed.
// View row 0 is the top line as sorted, so it is mapped to the model before its site is read.
void HistoryPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    // What changed while the page was out of sight is read at once, not at the next turn.
    if (spanStale_) readSpan();
    // A page that opens on an empty plot would only make the user click first.
    if (!selectedSite() && sorted_->rowCount() > 0) showSite(model_->row(sorted_->mapToSource(sorted_->index(0, 0)).row()).site);
}

// Can be called ahead of the destructor, and more than once. Afterwards refresh(), readSpan() and
// replot() return at once, and answers still on their way no longer reach the widgets.
void HistoryPage::shutdown() {
    closed_ = true;
    refreshTimer_.stop();
}

// A new list of sites is read over the span at once. When just the numbers changed, the span is
// marked stale and read again later, so a busy history does not cause a new plot at every turn of
// the timer.
void HistoryPage::refresh() {
    if (closed_) return;
    const std::uint64_t version = history_.version();
    if (!everRead_ || version != seenVersion_) {
        const bool first = !everRead_;
        everRead_ = true;
        seenVersion_ = version;
        // Taken before update(), which may reset the model and with it the selection.
        const std::optional<SiteKey> selected = selectedSite();
        const bool newList = model_->update(history_.statistics());
        // The first pass counts as a new list even if update() reports none, so that an empty
        // history still gets its footer.
        if (newList || first) {
            // A new list resets the table and its selection; the site stays chosen if listed,
            // and a site the list dropped leaves no plot behind.
            if (selected && !selectedSite()) {
                // Looking the site up here keeps showSite() from calling back into refresh() for a
                // site that is gone.
                if (model_->rowOf(*selected) >= 0)
                    showSite(*selected);
                else
                    clearPlot();
            }
            // Choosing the site again above has already asked for a plot over the old span. The
            // replot() in here raises plotGeneration_, so that earlier answer is dropped.
            readSpan();
        } else {
            spanStale_ = true;
        }
    }
    // Waits for running reads so that a slow history does not pile them up. isValid() is asked
    // first because elapsed() means nothing on a timer that was never started.
    if (spanStale_ && readsInFlight_ == 0 && sinceLastRead_.isValid() && sinceLastRead_.elapsed() >= replotAfterMs())
        readSpan();
}

std::optional<SiteKey> HistoryPage::selectedSite() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    return model_->row(sorted_->mapToSource(rows.first()).row()).site;
}

void HistoryPage::focusTable() { table_->setFocus(Qt::OtherFocusReason); }

// Selecting the row is what loads the plot, through selectionChanged(). A site still unknown after
// one more refresh is ignored and the present selection stays.
void HistoryPage::showSite(const SiteKey& site) {
    int row = model_->rowOf(site);
    if (row < 0) {
        // The statistics may not have caught up with the grid yet.
        everRead_ = false;
        refresh();
        row = model_->rowOf(site);
        if (row < 0) return;
    }
    // The model's row is not the view's row once the table is sorted, hence the mapping.
    const QModelIndex at = sorted_->mapFromSource(model_->index(row, 0));
    table_->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table_->setCurrentIndex(at);
    table_->scrollTo(at);
}

// The old site's traces and address go first, since the new ones come later and would otherwise
// stand beside the wrong site. The plot keeps the span ends of the last readSpan(), so it agrees
// with the figures in the table.
void HistoryPage::selectionChanged() {
    clearTraces();
    addressInUse_->clear();
    if (selectedSite()) {
        replot();
        requestAddressInUse();
    } else {
        clearPlot();
    }
}

std::int64_t HistoryPage::spanMs() const { return span_->currentData().toLongLong(); }

// With 800 pixel columns a span of 30 d gives 2,592,000,000 / 800 = 3,240,000 ms, or 54 minutes,
// between reads, and 1 h gives 4,500 ms; kReplotMs is the lower bound. The inner max() avoids a
// division by zero while the plot has no width.
std::int64_t HistoryPage::replotAfterMs() const {
    // Until a pixel column's worth of time has passed a new plot would look the same, and
    // a month's plot reads half a million rows.
    return std::max<std::int64_t>(kReplotMs, spanMs() / std::max(1, plot_->pixelColumns()));
}

// Clears the stale mark and restarts the wait whether it was called by the timer, by the span box
// or on showing the page.
void HistoryPage::readSpan() {
    if (closed_) return;
    spanStale_ = false;
    sinceLastRead_.start();
    // The clock is read once and both ends are set before any request, so that figures and plot
    // cover the same span.
    toMs_ = now_();
    fromMs_ = toMs_ - spanMs();
    requestSpanFigures();
    replot();
    requestExtent();
    requestAddressInUse();  // a named site's address may have changed meanwhile
}

// The file size has one decimal, while the cap is divided as an integer and loses its fraction:
// 5,767,168 bytes under a cap of 104,857,600 read "5.5 MB of 100 MB". A cap of zero or less counts
// as none, and a tier without an oldest entry is left out.
QString HistoryPage::extentText(const HistoryExtent& e) {
    auto megabytes = [](std::int64_t bytes) { return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1); };
    QString text = QStringLiteral("History file ") + megabytes(e.fileBytes) + QStringLiteral(" MB");
    text += e.capBytes > 0 ? QStringLiteral(" of ") + QString::number(e.capBytes / 1048576) + QStringLiteral(" MB")
                           : QStringLiteral(" (no cap)");
    QStringList tiers;
    // The pairs point into `e`, so *oldest is the optional and **oldest the time in it.
    const std::pair<const char*, const std::optional<std::int64_t>*> held[] = {
        {"every echo", &e.oldestEchoMs}, {"minutes", &e.oldestMinuteMs}, {"hours", &e.oldestHourMs}};
    for (const auto& [name, oldest] : held)
        if (*oldest)
            tiers << QString::fromLatin1(name) + QStringLiteral(" since ") +
                         QDateTime::fromMSecsSinceEpoch(**oldest).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    if (!tiers.isEmpty()) text += QStringLiteral("; ") + tiers.join(QStringLiteral(", "));
    if (!e.capHolds.empty()) text += QStringLiteral("; ") + QString::fromStdString(e.capHolds);
    return text;
}

void HistoryPage::requestExtent() {
    // The pointer turns null when the page is destroyed, so a late answer finds nothing to touch.
    // The callback sets a label, so it has to run on the window's thread.
    QPointer<HistoryPage> alive(this);
    history_.requestExtent([alive](HistoryExtent e) {
        if (alive && !alive->closed_) alive->footer_->setText(extentText(e));
    });
}

// There is no generation number here: the answer is matched against the site selected when it
// arrives, and with nothing selected it is dropped as well. An answer without an address empties
// the label.
void HistoryPage::requestAddressInUse() {
    const std::optional<SiteKey> site = selectedSite();
    if (!site) return;
    QPointer<HistoryPage> alive(this);
    history_.requestAddressInUse(*site, [alive, site = *site](std::optional<IpAddress> address) {
        if (!alive || alive->closed_ || alive->selectedSite() != site) return;
        alive->addressInUse_->setText(address ? QStringLiteral("Address in use: ") + QString::fromStdString(toString(*address))
                                              : QString());
    });
}

void HistoryPage::requestSpanFigures() {
    std::vector<SiteKey> sites = model_->sites();
    // Raised before the check for an empty list, so that figures asked for an earlier list are
    // refused even when no new request follows.
    const std::uint64_t generation = ++figuresGeneration_;
    if (sites.empty()) return;
    ++readsInFlight_;
    QPointer<HistoryPage> alive(this);
    history_.requestSpanFigures(std::move(sites), fromMs_, toMs_, [alive, generation](std::vector<SpanFigures> f) {
        if (!alive) return;
        HistoryPage& page = *alive;
        // Counted down before the answer is judged, because a stale answer ends its read too. A
        // count left above zero would stop refresh() from ever reading a stale span again.
        --page.readsInFlight_;
        // A newer span or list, or a closed page, makes this answer stale.
        if (generation != page.figuresGeneration_ || page.closed_) return;
        page.model_->setSpanFigures(f);
        emit page.spanFiguresIn();
    });
}

// The plot covers the span the table's figures were read over.
void HistoryPage::replot() {
    const std::optional<SiteKey> site = selectedSite();
    if (!site || closed_) return;
    // Makes the answers to earlier plots, and to the traces that hang on them, out of date.
    const std::uint64_t generation = ++plotGeneration_;
    // Copied for the callback, since readSpan() may move the members before the answer is in and
    // the axis must fit the data that was asked for.
    const std::int64_t fromMs = fromMs_, toMs = toMs_;
    const int columns = plot_->pixelColumns();
    ++readsInFlight_;
    QPointer<HistoryPage> alive(this);
    history_.requestPlot(*site, fromMs, toMs, columns, [alive, site = *site, fromMs, toMs, generation](PreparedPlot p) {
        if (!alive) return;
        HistoryPage& page = *alive;
        --page.readsInFlight_;
        if (generation != page.plotGeneration_ || page.closed_) return;
        page.plot_->chart()->setTitle(toDisplayText(site.address + "  " + site.location));
        page.plot_->plot(p.series, p.down, fromMs, toMs, p.addressMarks);
        emit page.plotted();
        // Comes after the drawing because it moves p.down away. It passes on the ends and the
        // generation of this plot, so a newer plot makes the traces stale too.
        page.requestTraces(site, toMs, std::move(p.down), generation);
    });
}

// Every outage up to the span's end: one that began before the span may reach into it.
void HistoryPage::requestTraces(const SiteKey& site, std::int64_t toMs, std::vector<DownPeriod> down,
                                std::uint64_t generation) {
    if (down.empty()) {
        periodTraces_.clear();
        return;
    }
    QPointer<HistoryPage> alive(this);
    // Forgotten until the new answer comes, so that one site's usual path is not shown for
    // another.
    usualPath_.reset();
    history_.requestUsualPath(site, [alive, generation](std::optional<StoredUsualPath> usual) {
        if (!alive || generation != alive->plotGeneration_ || alive->closed_) return;
        alive->usualPath_ = std::move(usual);
    });
    history_.requestTraces(site, 0, toMs, [alive, down = std::move(down), generation](std::vector<StoredTrace> t) {
        if (!alive) return;
        HistoryPage& page = *alive;
        if (generation != page.plotGeneration_ || page.closed_) return;
        // Entry i has to belong to the plot's period i: the texts are handed over in this order,
        // and a click brings back just the index.
        page.periodTraces_ = tracesOfPeriods(down, t);
        page.plot_->setDownPeriodTexts(page.downPeriodTexts());
        emit page.tracesIn();
    });
}

QStringList HistoryPage::downPeriodTexts() const {
    QStringList texts;
    for (const OutageTraces& t : periodTraces_) texts << periodText(t);
    return texts;
}

void HistoryPage::showTracesOf(int period) {
    // The plot is drawn before its traces are in, so a click can carry an index that has no entry
    // yet.
    if (period < 0 || period >= static_cast<int>(periodTraces_.size())) return;
    const OutageTraces& t = periodTraces_[static_cast<std::size_t>(period)];
    // A usual path alone does not open the panel; whatever it shows stays as it is.
    if (!t.down && !t.up) return;
    const std::optional<SiteKey> site = selectedSite();
    // The four texts go into a single arg() call, which replaces all the places at once; in
    // chained calls a "%2" inside an earlier text would be replaced in its turn.
    traceTitle_->setText(QStringLiteral("Path to %1 at DOWN (%2) and at Up (%3); usually (%4)")
                             .arg(toDisplayText(site ? site->address : std::string()), whenText(t.down), whenText(t.up),
                                  usualWhenText(usualPath_)));
    const PathTrace* sides[] = {t.down ? &t.down->trace : nullptr, t.up ? &t.up->trace : nullptr,
                                usualPath_ ? &usualPath_->trace : nullptr};
    std::size_t rows = 0;
    // The longest path sets the height: with 12 and 9 hops and no usual path there are 12 rows,
    // the second column ends in three blank cells and the third is blank throughout.
    for (const PathTrace* side : sides) rows = std::max(rows, side ? side->hops.size() : 0);
    traceTable_->setRowCount(static_cast<int>(rows));
    // Each hop line starts with its own hop number, as on the Ping page.
    for (std::size_t r = 0; r < rows; ++r)
        for (int column = 0; column < 3; ++column) {
            const PathTrace* side = sides[column];
            QString text;
            if (side && r < side->hops.size()) text = toDisplayText(traceHopLine(side->hops[r]));
            // The table owns the item and deletes the one it replaces.
            traceTable_->setItem(static_cast<int>(r), column, new QTableWidgetItem(text));
        }
    // Sizes are set just on opening, so a divider the user has dragged stays put while further
    // periods are clicked. A width of 1000 gives 334 to the plot and 666 to the paths; taking the
    // remainder for the plot loses no pixel to rounding.
    if (!traceBox_->isVisible()) {
        // Three paths side by side need about two thirds of the width; the plot keeps the rest.
        auto* split = findChild<QSplitter*>("historyPlotSplitter");
        const int total = split->width();
        split->setSizes({total - total * 2 / 3, total * 2 / 3});
    }
    traceBox_->show();
}

void HistoryPage::clearTraces() {
    periodTraces_.clear();
    traceTable_->setRowCount(0);
    traceTitle_->clear();
    traceBox_->hide();
}

void HistoryPage::clearPlot() {
    ++plotGeneration_;  // a plot on its way is for a site no longer chosen
    clearTraces();
    plot_->chart()->setTitle({});
    plot_->clear();
}

// Both ends are in local time and carry their day, so a span across midnight stays clear.
std::string HistoryPage::spanInWords(std::int64_t fromMs, std::int64_t toMs) const {
    auto local = [](std::int64_t ms) {
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
    };
    return "the last " + span_->currentText().toStdString() + " (" + local(fromMs) + " to " + local(toMs) + ")";
}

// Each call adds another control at the end of the span row, whose layout gives it a parent.
void HistoryPage::enableExport(HistoryExportDeps deps) {
    // Runs when the control asks, with the clock read anew, so an export reaches up to that moment
    // and not just to the end of the span last plotted.
    auto span = [this] {
        const std::int64_t toMs = now_();
        const std::int64_t fromMs = toMs - spanMs();
        return HistoryExportControl::Span{fromMs, toMs, spanInWords(fromMs, toMs)};
    };
    auto* control = new HistoryExportControl(deps, [this] { return selectedSite(); }, span);
    control->setObjectName("historyExportControl");
    spanRow_->addWidget(control);
}

// Works as enableExport() does, but hands the page's clock on as well.
void HistoryPage::enableReport(HistoryReportDeps deps) {
    auto span = [this] {
        const std::int64_t toMs = now_();
        const std::int64_t fromMs = toMs - spanMs();
        return HistoryReportControl::PageSpan{fromMs, toMs, spanInWords(fromMs, toMs)};
    };
    auto* control = new HistoryReportControl(std::move(deps), now_, span);
    control->setObjectName("historyReportControl");
    spanRow_->addWidget(control);
}

// The splitter is found by its object name, so the name has to stay the one given in the
// constructor; otherwise findChild() returns null. The divider between plot and paths is not part
// of this state.
QByteArray HistoryPage::splitterState() const { return findChild<QSplitter*>("historySplitter")->saveState(); }

// An empty state leaves the stretch factors of the constructor in force.
void HistoryPage::restoreSplitter(const QByteArray& state) {
    if (!state.isEmpty()) findChild<QSplitter*>("historySplitter")->restoreState(state);
}

std::int64_t HistoryPage::spanSeconds() const { return spanMs() / 1000; }

// Takes what spanSeconds() returned: 86,400 becomes 86,400,000 ms and finds "24 h". A length that
// is not in the box, such as 5,000, gives -1 and changes nothing. A changed index starts
// readSpan() through the box's signal.
void HistoryPage::chooseSpanSeconds(std::int64_t seconds) {
    const int index = span_->findData(QVariant::fromValue<qlonglong>(seconds * 1000));
    if (index >= 0) span_->setCurrentIndex(index);
}

}  // namespace quorlan
