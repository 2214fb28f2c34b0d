#include "ui/HistoryPlot.h"

#include <QAreaSeries>
#include <QCursor>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QScatterSeries>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>

namespace quorlan {

namespace {

constexpr std::size_t kMaxStrokes = 200;

QString timeText(std::int64_t wallMs) {
    return QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A round-trip axis that always has room above the slowest reply for the loss marks.
double axisTop(const DownsampledSeries& series) {
    double slowest = 0;
    for (const auto& p : series.line) slowest = std::max(slowest, p.rttMs);
    return std::max(1.0, slowest * 1.15);
}

}  // namespace

QString plotPointText(std::int64_t wallMs, double rttMs) {
    return timeText(wallMs) + QStringLiteral("  ") + QString::number(rttMs, 'f', 1) + QStringLiteral(" ms");
}

HistoryPlot::HistoryPlot(QWidget* parent)
    : QChartView(parent),
      lostMarks_(new QScatterSeries),
      downOutline_(new QLineSeries),
      downShade_(new QAreaSeries(downOutline_)),
      timeAxis_(new QDateTimeAxis),
      rttAxis_(new QValueAxis) {
    auto* chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins(2, 2, 2, 2));
    setChart(chart);
    setRenderHint(QPainter::Antialiasing, false);

    lostMarks_->setName(QStringLiteral("Lost"));
    lostMarks_->setColor(Qt::red);
    lostMarks_->setBorderColor(Qt::red);
    lostMarks_->setMarkerSize(6);
    downShade_->setName(QStringLiteral("DOWN"));
    downShade_->setColor(QColor(255, 0, 0, 50));
    downShade_->setBorderColor(Qt::transparent);

    timeAxis_->setFormat(QStringLiteral("MMM dd HH:mm"));
    timeAxis_->setTickCount(5);
    rttAxis_->setTitleText(QStringLiteral("ms"));
    rttAxis_->setLabelFormat(QStringLiteral("%g"));
    chart->addAxis(timeAxis_, Qt::AlignBottom);
    chart->addAxis(rttAxis_, Qt::AlignLeft);
    // The shading goes first, so the line draws over it.
    for (QAbstractSeries* s : std::initializer_list<QAbstractSeries*>{downShade_, lostMarks_}) {
        chart->addSeries(s);
        s->attachAxis(timeAxis_);
        s->attachAxis(rttAxis_);
    }
    addStroke();
    connect(lostMarks_, &QScatterSeries::hovered, this, &HistoryPlot::lostHovered);
    clear();
}

void HistoryPlot::plot(const DownsampledSeries& series, const std::vector<DownPeriod>& down, std::int64_t fromMs,
                       std::int64_t toMs) {
    // Round ticks (0, 2, 4 ms rather than 0, 1.15, 2.3); the marks then sit on the axis's top.
    rttAxis_->setRange(0, axisTop(series));
    rttAxis_->applyNiceNumbers();
    const double top = rttAxis_->max();
    QList<QPointF> lost;
    for (std::int64_t t : series.lost) lost.append(QPointF(static_cast<qreal>(t), top));
    // One outline that rises to the top over each DOWN period and lies on zero between them.
    QList<QPointF> outline;
    for (const auto& d : down) {
        const auto from = static_cast<qreal>(d.fromMs), to = static_cast<qreal>(d.toMs);
        outline << QPointF(from, 0) << QPointF(from, top) << QPointF(to, top) << QPointF(to, 0);
    }
    // replace() redraws once; appending point by point would redraw per point.
    const auto strokes = splitAtDownPeriods(series.line, down);
    while (strokes_.size() < std::min(strokes.size(), kMaxStrokes)) addStroke();
    for (std::size_t i = 0; i < strokes_.size(); ++i) {
        QList<QPointF> points;
        // A site that flaps all the time would need a stroke per outage; past the limit
        // the last stroke takes the rest.
        const std::size_t last = i + 1 == strokes_.size() ? strokes.size() : std::min(i + 1, strokes.size());
        for (std::size_t k = i; k < last; ++k)
            for (const auto& p : strokes[k]) points.append(QPointF(static_cast<qreal>(p.wallMs), p.rttMs));
        strokes_[i]->replace(points);
    }
    lostMarks_->replace(lost);
    downOutline_->replace(outline);
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(fromMs), QDateTime::fromMSecsSinceEpoch(toMs));
    timeAxis_->setFormat(toMs - fromMs > 2LL * 24 * 3600 * 1000 ? QStringLiteral("MMM dd") : QStringLiteral("HH:mm"));
}

void HistoryPlot::clear() {
    const auto now = QDateTime::currentMSecsSinceEpoch();
    plot({}, {}, now - 3600 * 1000, now);
}

int HistoryPlot::pixelColumns() const {
    // Before the first layout the plot area is empty; the view's width less the axis is near.
    const int plotWidth = static_cast<int>(chart()->plotArea().width());
    return std::max(200, plotWidth > 0 ? plotWidth : width() - 60);
}

QLineSeries* HistoryPlot::addStroke() {
    auto* stroke = new QLineSeries;
    stroke->setName(QStringLiteral("Round trip (ms)"));
    chart()->addSeries(stroke);
    // Every stroke is the one line: the theme would give each a colour of its own.
    stroke->setColor(QColor(0x20, 0x6f, 0xc0));
    stroke->attachAxis(timeAxis_);
    stroke->attachAxis(rttAxis_);
    connect(stroke, &QLineSeries::hovered, this, &HistoryPlot::roundTripHovered);
    strokes_.push_back(stroke);
    return stroke;
}

QList<QPointF> HistoryPlot::roundTrips() const {
    QList<QPointF> points;
    for (const QLineSeries* stroke : strokes_) points += stroke->points();
    return points;
}

QString HistoryPlot::hoverText(std::int64_t wallMs) const {
    const QList<QPointF> points = roundTrips();
    if (points.isEmpty()) return {};
    const auto x = static_cast<qreal>(wallMs);
    auto after = std::lower_bound(points.begin(), points.end(), x, [](const QPointF& p, qreal v) { return p.x() < v; });
    auto nearest = after;
    if (after == points.end() || (after != points.begin() && x - (after - 1)->x() < after->x() - x)) nearest = after - 1;
    return plotPointText(static_cast<std::int64_t>(nearest->x()), nearest->y());
}

void HistoryPlot::roundTripHovered(const QPointF& point, bool entered) {
    if (!entered) return QToolTip::hideText();
    QToolTip::showText(QCursor::pos(), hoverText(static_cast<std::int64_t>(point.x())), this);
}

void HistoryPlot::lostHovered(const QPointF& point, bool entered) {
    if (!entered) return QToolTip::hideText();
    QToolTip::showText(QCursor::pos(), timeText(static_cast<std::int64_t>(point.x())) + QStringLiteral("  lost"), this);
}

}  // namespace quorlan
