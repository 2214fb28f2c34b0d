#pragma once

#include <QAbstractTableModel>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "sites/SiteCounts.h"
#include "sites/SiteGrid.h"
#include "ui/GridRowLook.h"
#include "ui/PaintPacer.h"

namespace quorlan {

// The Qt view's window onto the site grid. Once row 0 is the grid's fixed row it is
// shown as the horizontal header and the model's rows are the site rows; before that,
// row 0 is an ordinary row like the others.
//
// Cell changes are gathered and told to the view once a frame (the paint pacer's pace,
// about 30 a second), as one rectangle of texts and one band of rows whose colour changed:
// with thousands of sites changing together the view repaints at most once per frame
// rather than once per cell. data() always gives the grid's current text.
//
// DOWN rows are tinted red and degraded rows amber, with a mark in the Status cell, as the
// grid's records say; the counts are the grid's.
class SiteGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SiteGridModel(SiteGrid& grid, QObject* parent = nullptr);
    ~SiteGridModel() override;

    bool headerShown() const { return grid_.fixedRows() >= 1; }
    // The grid's row that a row of this model shows.
    int gridRow(int modelRow) const { return modelRow + fixedRows(); }

    // Why a site's last echo failed, in words; empty when nothing failed. The Status
    // cell's tooltip shows it, the cell's text stays as the monitor wrote it.
    using FailureEvidence = std::function<std::string(const std::string& address, const std::string& location)>;
    void setFailureEvidence(FailureEvidence evidence) { evidence_ = std::move(evidence); }
    // A named site's address in use, and for a while after a change a line before it that
    // says so; empty for an address text. The Status tooltip starts with it.
    using AddressNote = std::function<std::string(const std::string& address)>;
    void setAddressNote(AddressNote note) { addressNote_ = std::move(note); }

    // Why an Up site is degraded, in words; empty when it is not. The Status cell's
    // tooltip shows it.
    using DegradedReason = std::function<std::string(const std::string& address, const std::string& location)>;
    void setDegradedReason(DegradedReason reason) { degradedReason_ = std::move(reason); }
    // The site's parent in words ("Behind: South router (10.99.2.2), ..."); "" for none.
    using ParentNote = std::function<std::string(const std::string& address, const std::string& location)>;
    void setParentNote(ParentNote note) { parentNote_ = std::move(note); }
    // What holds a site's news back now, as its row's tooltip says it ("silenced until 04:00
    // by ana: router firmware"); empty when nothing does. A held row shows a mark.
    using HoldNote = std::function<std::string(const Site& site)>;
    void setHoldNote(HoldNote note);
    // Looks at every row's hold again (holds start and end with time, not with a change):
    // the marks and heldCount() follow, on the next frame.
    void refreshHolds();
    // The rows a hold covers now, as last looked at.
    int heldCount() const { return heldCount_; }

    // The colour of a grid row, or of the rows of a site, may have changed: look again
    // and repaint the row on the next frame.
    void refreshRow(int gridRow);
    void refreshSite(const std::string& address, const std::string& location);

    // A model row's cell text and degraded state, as the grid holds them.
    const std::string& cellText(int column, int modelRow) const { return grid_.cell(column, gridRow(modelRow)); }
    const Site& site(int modelRow) const { return grid_.site(gridRow(modelRow)); }
    bool degraded(int modelRow) const;

    SiteCounts counts() const { return grid_.counts(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Tells the view of the cells changed since the last frame now.
    void flushChanges();

    static constexpr int FrameMs = PaintPacer::PaceMs;

signals:
    void headerShownChanged(bool shown);
    // Told with the frame's changes, when the counts moved.
    void countsChanged();

private:
    void gridChanged(int column, int row);
    void noteChanged(int column, int row);
    void notePainted(int row);
    int fixedRows() const { return headerShown() ? 1 : 0; }

    QVariant statusTooltip(int gridRow) const;
    QVariant addressTooltip(int gridRow) const;
    std::string holdNoteOf(int gridRow) const;
    // Whether the row's hold mark changed since it was last looked at.
    bool lookAtHold(int gridRow);
    QVariant alarmData(int gridRow, int column, int role) const;

    void repaintAll();
    // Whether the row's colour changed since it was last painted.
    bool repaintRow(int gridRow);
    RowAlarm alarmOf(int gridRow) const;
    void noteCounts();

    SiteGrid& grid_;
    bool lastHeaderShown_;
    FailureEvidence evidence_;
    AddressNote addressNote_;
    DegradedReason degradedReason_;
    ParentNote parentNote_;
    std::vector<RowAlarm> painted_;  // per grid row: the colour it was last painted with
    HoldNote holdNote_;
    std::vector<char> held_;  // per grid row: whether it was held when last looked at
    int heldCount_ = 0;
    SiteCounts lastCounts_;
    bool countsMoved_ = false;
    QTimer frame_;
    // The rectangle of model cells changed since the last frame; empty when top_ < 0.
    int top_ = -1, bottom_ = -1, left_ = -1, right_ = -1;
    // The model rows whose colour changed since the last frame; none when paintTop_ < 0.
    int paintTop_ = -1, paintBottom_ = -1;
};

}  // namespace quorlan
