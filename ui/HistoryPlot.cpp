#include "ui/HistoryPlot.h"

#include <QAreaSeries>
#include <QCursor>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPen>
#include <QScatterSeries>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include "history/RoundTripText.h"

namespace quorlan {

namespace {

constexpr std::size_t kMaxStrokes = 200;
constexpr std::int64_t kLongSpanMs = 2LL * 24 * 3600 * 1000;
const QColor kLineColour(0x20, 0x6f, 0xc0);

QString timeText(std::int64_t wallMs) {
    return QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A round-trip axis that always has room above the slowest reply for the loss marks.
double axisTop(const DownsampledSeries& series) {
    double slowest = 0;
    for (const auto& p : series.line) slowest = std::max(slowest, p.rttMs);
    // Loopback replies take a few hundredths of a millisecond: the floor must not flatten them.
    return std::max(0.05, slowest * 1.15);
}

// The figures' rule at the axis's top, with a third decimal where ticks lie closer than 0.01 ms.
int axisDecimals(double top, int ticks) {
    const double step = top / std::max(1, ticks - 1);
    return step < 0.01 ? 3 : roundTripDecimals(top);
}

QPointF pointOf(const PlotPoint& p) { return QPointF(static_cast<qreal>(p.wallMs), p.rttMs); }

}  // namespace

QString plotPointText(std::int64_t wallMs, double rttMs) {
    return timeText(wallMs) + QStringLiteral("  ") + QString::fromStdString(roundTripText(rttMs)) +
           QStringLiteral(" ms");
}

QString addressMarkText(const AddressMark& mark) {
    return timeText(mark.wallMs) + QStringLiteral("  address changed to ") + QString::fromStdString(mark.newAddress);
}

QString timeAxisFormat(std::int64_t fromMs, std::int64_t toMs) {
    if (toMs - fromMs > kLongSpanMs) return QStringLiteral("MMM dd");
    // The span ends just before toMs: a span that ends at midnight stays within its day.
    const QDate first = QDateTime::fromMSecsSinceEpoch(fromMs).date();
    const QDate last = QDateTime::fromMSecsSinceEpoch(std::max(fromMs, toMs - 1)).date();
    return first == last ? QStringLiteral("HH:mm") : QStringLiteral("MMM dd HH:mm");
}

HistoryPlot::HistoryPlot(QWidget* parent)
    : QChartView(parent),
      loneReplies_(new QScatterSeries),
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
    viewport()->setMouseTracking(true);

    loneReplies_->setName(QStringLiteral("Round trip (ms)"));
    loneReplies_->setColor(kLineColour);
    loneReplies_->setBorderColor(kLineColour);
    loneReplies_->setMarkerSize(5);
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
    for (QAbstractSeries* s : std::initializer_list<QAbstractSeries*>{downShade_, lostMarks_, loneReplies_}) {
        chart->addSeries(s);
        s->attachAxis(timeAxis_);
        s->attachAxis(rttAxis_);
    }
    addStroke();
    clear();
}

void HistoryPlot::plot(const DownsampledSeries& series, const std::vector<DownPeriod>& down, std::int64_t fromMs,
                       std::int64_t toMs, const std::vector<AddressMark>& addressMarks) {
    // Round ticks (0, 2, 4 ms rather than 0, 1.15, 2.3); the marks then sit on the axis's top.
    rttAxis_->setRange(0, axisTop(series));
    rttAxis_->applyNiceNumbers();
    const double top = rttAxis_->max();
    rttAxis_->setLabelFormat(QStringLiteral("%.") + QString::number(axisDecimals(top, rttAxis_->tickCount())) +
                             QStringLiteral("f"));
    QList<QPointF> lost;
    for (std::int64_t t : series.lost) lost.append(QPointF(static_cast<qreal>(t), top));
    // One outline that rises to the top over each DOWN period and lies on zero between them.
    QList<QPointF> outline;
    for (const auto& d : down) {
        const auto from = static_cast<qreal>(d.fromMs), to = static_cast<qreal>(d.toMs);
        outline << QPointF(from, 0) << QPointF(from, top) << QPointF(to, top) << QPointF(to, 0);
    }
    drawLine(lineStrokes(series, down));
    drawAddressMarks(addressMarks, top);
    lostMarks_->replace(lost);
    downOutline_->replace(outline);
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(fromMs), QDateTime::fromMSecsSinceEpoch(toMs));
    timeAxis_->setFormat(timeAxisFormat(fromMs, toMs));

    down_ = down;
    downTexts_.clear();
    drawn_.clear();
    for (const auto& p : series.line) drawn_.push_back({pointOf(p), false});
    for (const QPointF& p : lost) drawn_.push_back({p, true});
    std::stable_sort(drawn_.begin(), drawn_.end(),
                     [](const Drawn& a, const Drawn& b) { return a.value.x() < b.value.x(); });
}

void HistoryPlot::drawLine(const std::vector<std::vector<PlotPoint>>& strokes) {
    // A stroke of one point draws nothing; such a reply is a dot.
    std::vector<const std::vector<PlotPoint>*> lines;
    QList<QPointF> lone;
    for (const auto& stroke : strokes) {
        if (stroke.size() == 1)
            lone.append(pointOf(stroke.front()));
        else
            lines.push_back(&stroke);
    }
    while (strokes_.size() < std::min(lines.size(), kMaxStrokes)) addStroke();
    for (std::size_t i = 0; i < strokes_.size(); ++i) {
        QList<QPointF> points;
        // A site that flaps all the time would need a stroke per outage; past the limit
        // the last stroke takes the rest.
        const std::size_t last = i + 1 == strokes_.size() ? lines.size() : std::min(i + 1, lines.size());
        for (std::size_t k = i; k < last; ++k)
            for (const auto& p : *lines[k]) points.append(pointOf(p));
        // replace() redraws once; appending point by point would redraw per point.
        strokes_[i]->replace(points);
    }
    loneReplies_->replace(lone);
}

void HistoryPlot::drawAddressMarks(const std::vector<AddressMark>& marks, double top) {
    // A series per mark: one series through them all would join them along the axis.
    for (QLineSeries* line : addressLines_) {
        chart()->removeSeries(line);
        delete line;
    }
    addressLines_.clear();
    addressMarks_ = marks;
    for (const AddressMark& mark : marks) {
        auto* line = new QLineSeries;
        line->setName(QStringLiteral("Address changed"));
        QPen pen(QColor(0x80, 0x40, 0xa0));
        pen.setWidthF(1);
        line->setPen(pen);
        const auto t = static_cast<qreal>(mark.wallMs);
        line->replace(QList<QPointF>{QPointF(t, 0), QPointF(t, top)});
        chart()->addSeries(line);
        line->attachAxis(timeAxis_);
        line->attachAxis(rttAxis_);
        addressLines_.push_back(line);
    }
}

QString HistoryPlot::addressMarkText(QPointF viewPos) const {
    const AddressMark* nearest = nullptr;
    double best = kSnapPixels;
    for (const AddressMark& mark : addressMarks_) {
        const double distance = std::abs(viewPosition(mark.wallMs, 0).x() - viewPos.x());
        if (distance <= best) {
            best = distance;
            nearest = &mark;
        }
    }
    return nearest ? quorlan::addressMarkText(*nearest) : QString();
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
    stroke->setColor(kLineColour);
    stroke->attachAxis(timeAxis_);
    stroke->attachAxis(rttAxis_);
    strokes_.push_back(stroke);
    return stroke;
}

int HistoryPlot::strokeCount() const {
    return static_cast<int>(
        std::count_if(strokes_.begin(), strokes_.end(), [](const QLineSeries* s) { return s->count() > 0; }));
}

QList<QPointF> HistoryPlot::roundTrips() const {
    QList<QPointF> points;
    for (const QLineSeries* stroke : strokes_) points += stroke->points();
    points += loneReplies_->points();
    std::stable_sort(points.begin(), points.end(), [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
    return points;
}

QString HistoryPlot::timeFormat() const { return timeAxis_->format(); }

QPointF HistoryPlot::viewPosition(std::int64_t wallMs, double rttMs) const {
    const QPointF inChart = chart()->mapToPosition(QPointF(static_cast<qreal>(wallMs), rttMs), strokes_.front());
    return mapFromScene(chart()->mapToScene(inChart));
}

QString HistoryPlot::hoverText(QPointF viewPos) const {
    // A point near the pointer wins; else a mark within the snap distance across.
    if (drawn_.empty()) return addressMarkText(viewPos);
    // Only the points within the snap distance across are looked at.
    auto timeAt = [&](qreal dx) {
        const QPoint at(qRound(viewPos.x() + dx), qRound(viewPos.y()));
        const QPointF inChart = chart()->mapFromScene(mapToScene(at));
        return chart()->mapToValue(inChart, strokes_.front()).x();
    };
    const qreal earliest = timeAt(-kSnapPixels - 1), latest = timeAt(kSnapPixels + 1);
    auto it = std::lower_bound(drawn_.begin(), drawn_.end(), earliest,
                               [](const Drawn& d, qreal t) { return d.value.x() < t; });
    const Drawn* nearest = nullptr;
    double best = kSnapPixels;
    for (; it != drawn_.end() && it->value.x() <= latest; ++it) {
        const QPointF at = viewPosition(static_cast<std::int64_t>(it->value.x()), it->value.y());
        const double distance = std::hypot(at.x() - viewPos.x(), at.y() - viewPos.y());
        if (distance <= best) {
            best = distance;
            nearest = &*it;
        }
    }
    if (!nearest) {
        const int period = downPeriodAt(viewPos);
        if (period >= 0 && period < downTexts_.size()) return downTexts_[period];
        return addressMarkText(viewPos);
    }
    const auto wallMs = static_cast<std::int64_t>(nearest->value.x());
    return nearest->lost ? timeText(wallMs) + QStringLiteral("  lost") : plotPointText(wallMs, nearest->value.y());
}

int HistoryPlot::downPeriodAt(QPointF viewPos) const {
    if (down_.empty() || !chart()->plotArea().contains(chart()->mapFromScene(mapToScene(viewPos.toPoint()))))
        return -1;
    const QPointF inChart = chart()->mapFromScene(mapToScene(viewPos.toPoint()));
    const double t = chart()->mapToValue(inChart, strokes_.front()).x();
    for (std::size_t i = 0; i < down_.size(); ++i)
        if (t >= static_cast<double>(down_[i].fromMs) && t <= static_cast<double>(down_[i].toMs))
            return static_cast<int>(i);
    return -1;
}

void HistoryPlot::mousePressEvent(QMouseEvent* event) {
    QChartView::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    if (const int period = downPeriodAt(event->position()); period >= 0) emit downPeriodClicked(period);
}

void HistoryPlot::mouseMoveEvent(QMouseEvent* event) {
    QChartView::mouseMoveEvent(event);
    const QString text = hoverText(event->position());
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), text, this);
}

void HistoryPlot::leaveEvent(QEvent* event) {
    QChartView::leaveEvent(event);
    QToolTip::hideText();
}

}  // namespace quorlan
