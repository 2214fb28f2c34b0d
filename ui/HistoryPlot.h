#pragma once

#include <QChartView>

#include <cstdint>
#include <vector>

#include "history/Downsample.h"

class QAreaSeries;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace quorlan {

// The round trip of one site over a span: the downsampled line, lost echoes as red
// marks along the top, DOWN periods shaded. Hovering a point shows its time and value.
class HistoryPlot : public QChartView {
    Q_OBJECT
public:
    explicit HistoryPlot(QWidget* parent = nullptr);

    void plot(const DownsampledSeries& series, const std::vector<DownPeriod>& down, std::int64_t fromMs,
              std::int64_t toMs);
    void clear();

    // The pixel columns a downsampled series needs to fill the plot.
    int pixelColumns() const;

    // The round trips as drawn, every stroke's points in time order.
    QList<QPointF> roundTrips() const;
    // Strokes of the line: one, and one more after each outage between two replies.
    int strokeCount() const { return static_cast<int>(strokes_.size()); }
    const QScatterSeries& lostMarks() const { return *lostMarks_; }
    const QLineSeries& downOutline() const { return *downOutline_; }
    // What hovering near `wallMs` on the round-trip line shows: the nearest point.
    QString hoverText(std::int64_t wallMs) const;

private:
    void roundTripHovered(const QPointF& point, bool entered);
    void lostHovered(const QPointF& point, bool entered);

    QLineSeries* addStroke();

    std::vector<QLineSeries*> strokes_;  // the round-trip line, cut at outages
    QScatterSeries* lostMarks_;
    QLineSeries* downOutline_;  // the upper edge of the shading; the lower one is zero
    QAreaSeries* downShade_;
    QDateTimeAxis* timeAxis_;
    QValueAxis* rttAxis_;
};

// "2026-12-21 01:02:03  41.2 ms"
QString plotPointText(std::int64_t wallMs, double rttMs);

}  // namespace quorlan
