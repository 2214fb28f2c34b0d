/*
 * Supplies the cells of a table with one row per site, fed from two sides. update() brings the
 * live figures into rows_, and setSpanFigures() brings the figures of a time span into spans_;
 * both use the same row index, so they must keep equal length. data() joins them by column, giving
 * text for display and plain numbers for sorting. Changed rows are announced singly, and the whole
 * model is reset only when the list of sites changes.
 */
#include "ui/HistoryTableModel.h"

#include <map>

#include "history/RoundTripText.h"
#include "ui/DisplayText.h"

namespace quorlan {

namespace {

// What the table shows of a row's live figures; the others do not repaint it.
bool sameShown(const SiteFigures& a, const SiteFigures& b) {
    // These are the fields data() reads from a row. A new column drawn from SiteFigures needs its
    // field here too, or update() would skip its changes.
    return a.site == b.site && a.status == b.status && a.lastRttMs == b.lastRttMs &&
           a.medianRttMs == b.medianRttMs && a.p95RttMs == b.p95RttMs;
}

QString rttText(const std::optional<double>& ms) {
    return ms ? QString::fromStdString(roundTripText(*ms)) : QString();
}

template <class Number>
QString numberText(const std::optional<Number>& value, int decimals) {
    return value ? QString::number(static_cast<double>(*value), 'f', decimals) : QString();
}

// Sites without a figure yet sort below every site with one.
template <class Number>
QVariant sortNumber(const std::optional<Number>& value) {
    return value ? static_cast<double>(*value) : -1.0;
}

}  // namespace

// Returns true when the model was reset, after which views have lost their selection and the span
// columns stay empty until the next setSpanFigures().
bool HistoryTableModel::update(std::vector<SiteFigures> rows) {
    if (!sameSites(rows)) {
        beginResetModel();
        rows_ = std::move(rows);
        spans_.assign(rows_.size(), std::nullopt);
        endResetModel();
        return true;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (sameShown(rows[r], rows_[r])) continue;
        rows_[r] = std::move(rows[r]);
        const int at = static_cast<int>(r);
        emit dataChanged(index(at, 0), index(at, ColumnCount - 1));
    }
    return false;
}

std::vector<SiteKey> HistoryTableModel::sites() const {
    std::vector<SiteKey> sites;
    sites.reserve(rows_.size());
    for (const SiteFigures& r : rows_) sites.push_back(r.site);
    return sites;
}

// Figures are matched by site, so their order does not matter. A site missing from `figures` has
// its span cells emptied, and of two entries for one site the first counts.
void HistoryTableModel::setSpanFigures(const std::vector<SpanFigures>& figures) {
    std::map<SiteKey, const SpanFigures*> bySite;
    for (const SpanFigures& f : figures) bySite.emplace(f.site, &f);
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const auto found = bySite.find(rows_[r].site);
        std::optional<SpanFigures> span;
        if (found != bySite.end()) span = *found->second;
        if (span == spans_[r]) continue;
        spans_[r] = std::move(span);
        const int at = static_cast<int>(r);
        // Covers the span columns as one range, so they must stay next to each other in the column
        // enum, from AverageRtt to LastFailure.
        emit dataChanged(index(at, AverageRtt), index(at, LastFailure));
    }
}

// Order counts as well: the same sites in another order are a different list and lead to a reset.
bool HistoryTableModel::sameSites(const std::vector<SiteFigures>& rows) const {
    if (rows.size() != rows_.size()) return false;
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (!(rows[r].site == rows_[r].site)) return false;
    return true;
}

// The row is this model's own, not the one shown by a sorting proxy, which has to be mapped; -1 if
// the site is not listed.
int HistoryTableModel::rowOf(const SiteKey& site) const {
    for (std::size_t r = 0; r < rows_.size(); ++r)
        if (rows_[r].site == site) return static_cast<int>(r);
    return -1;
}

// Cells have no children, so a valid parent has no rows; the same goes for columns.
int HistoryTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistoryTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant HistoryTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != SortRole && role != Qt::ToolTipRole)) return {};
    const SiteFigures& s = row(index.row());
    // Numbers are sorted as numbers because as text "10.0" would come before "9.5". A tooltip gets
    // the same text as the cell, which helps where a narrow column cuts it off.
    const bool sorting = role == SortRole;
    switch (index.column()) {
        case Address: return toDisplayText(s.site.address);
        case Location: return toDisplayText(s.site.location);
        case Status: return toDisplayText(statusText(s.status));
        case LastRtt: return sorting ? sortNumber(s.lastRttMs) : rttText(s.lastRttMs);
        case MedianRtt: return sorting ? sortNumber(s.medianRttMs) : rttText(s.medianRttMs);
        case P95Rtt: return sorting ? sortNumber(s.p95RttMs) : rttText(s.p95RttMs);
        // The remaining columns come from the span figures, which may not be there yet.
        default: break;
    }
    const std::optional<SpanFigures>& span = spans_[static_cast<std::size_t>(index.row())];
    // Not read yet: empty, and sorted with the sites that have no figure.
    if (!span) return sorting && index.column() != LastFailure ? QVariant(-1.0) : QVariant(QString());
    switch (index.column()) {
        case AverageRtt: return sorting ? sortNumber(span->avgRttMs) : rttText(span->avgRttMs);
        case Loss: return sorting ? sortNumber(span->lossPercent) : numberText(span->lossPercent, 1);
        case Availability:
            return sorting ? sortNumber(span->availabilityPercent) : numberText(span->availabilityPercent, 2);
        case Outages: return sorting ? QVariant(span->outages) : QVariant(QString::number(span->outages));
        case LastFailure: return toDisplayText(span->lastFailure);
        default: return {};
    }
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The titles stand in the order of the column enum; a column added or moved there must be
    // added or moved here.
    static const char* const kTitles[ColumnCount] = {
        "Address", "Location",       "Status",  "Last RTT (ms)", "Median RTT (ms)", "95% RTT (ms)", "Avg RTT (ms)",
        "Loss %",  "Availability %", "Outages", "Last failure"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(kTitles[section]) : QVariant();
}

}  // namespace quorlan
