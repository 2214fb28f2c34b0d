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

// The round trip of one site over a span: the downsampled line, broken over DOWN periods
// and stretches without echoes, a reply with no neighbour on its stroke as a dot, lost
// echoes as red marks along the top, DOWN periods shaded. Hovering within 10 pixels of a
// point shows its time and value.
class HistoryPlot : public QChartView {
    Q_OBJECT
public:
    explicit HistoryPlot(QWidget* parent = nullptr);

    // Each address mark is a thin vertical line; hovering near it shows the new address.
    void plot(const DownsampledSeries& series, const std::vector<DownPeriod>& down, std::int64_t fromMs,
              std::int64_t toMs, const std::vector<AddressMark>& addressMarks = {});
    void clear();

    // The pixel columns a downsampled series needs to fill the plot.
    int pixelColumns() const;

    // The round trips as drawn, every stroke's points in time order.
    QList<QPointF> roundTrips() const;
    // Strokes of the line with two points or more; a lone reply is a dot instead.
    int strokeCount() const;
    const QScatterSeries& loneReplies() const { return *loneReplies_; }
    const QScatterSeries& lostMarks() const { return *lostMarks_; }
    const QLineSeries& downOutline() const { return *downOutline_; }
    // The address marks as drawn: one line series each, from the axis's bottom to its top.
    const std::vector<QLineSeries*>& addressLines() const { return addressLines_; }
    QString timeFormat() const;
    // What hovering at `viewPos` (in the view's coordinates) shows: the drawn point nearest
    // to it within kSnapPixels, or nothing.
    QString hoverText(QPointF viewPos) const;
    // Where the point of `wallMs` and `rttMs` is drawn, in the view's coordinates.
    QPointF viewPosition(std::int64_t wallMs, double rttMs) const;
    // The DOWN period under `viewPos`, by its index in the last plot's periods; -1 for none.
    int downPeriodAt(QPointF viewPos) const;
    // What hovering over each DOWN period shows, in the order of the last plot's periods;
    // a new plot forgets them.
    void setDownPeriodTexts(QStringList texts) { downTexts_ = std::move(texts); }

    static constexpr double kSnapPixels = 10;

signals:
    // A click on the DOWN period of that index.
    void downPeriodClicked(int index);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Drawn {
        QPointF value;  // time in ms since the epoch, round trip in ms
        bool lost = false;
    };

    QLineSeries* addStroke();
    void drawLine(const std::vector<std::vector<PlotPoint>>& strokes);
    void drawAddressMarks(const std::vector<AddressMark>& marks, double top);
    QString addressMarkText(QPointF viewPos) const;

    std::vector<Drawn> drawn_;  // every point and mark drawn, in time order
    std::vector<DownPeriod> down_;
    QStringList downTexts_;

    std::vector<QLineSeries*> strokes_;  // the round-trip line, cut at outages and gaps
    std::vector<QLineSeries*> addressLines_;
    std::vector<AddressMark> addressMarks_;
    QScatterSeries* loneReplies_;
    QScatterSeries* lostMarks_;
    QLineSeries* downOutline_;  // the upper edge of the shading; the lower one is zero
    QAreaSeries* downShade_;
    QDateTimeAxis* timeAxis_;
    QValueAxis* rttAxis_;
};

// "2026-12-21 01:02:03  41.2 ms"
QString plotPointText(std::int64_t wallMs, double rttMs);
// "2026-12-21 01:02:03  address changed to 2001:db8::7"
QString addressMarkText(const AddressMark& mark);

// The time axis's label format: the time of day, with the date when [fromMs, toMs) crosses
// a midnight (local time); the date alone for spans of days.
QString timeAxisFormat(std::int64_t fromMs, std::int64_t toMs);

}  // namespace quorlan
