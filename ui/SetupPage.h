#pragma once

#include <QWidget>

#include <array>

#include "state/WindowOps.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace quorlan {

class UpDown;

// The Setup page's contents: one row per setting, a caption, an edit with its up-down and
// the range. The four timing rows keep their places on the left; the rows added since
// (SitesAtOnce, DownAfter, UpAfter, LossWarn, RttWarn, EchoesPerSecond) stand in a group to their right.
// The page's minimum size holds every row, so that a scroll area around it scrolls
// rather than letting rows overlap.
class SetupPage : public QWidget, public SetupControls {
    Q_OBJECT
public:
    explicit SetupPage(QWidget* parent = nullptr);

    void setPositions(const SetupPositions& positions) override;
    SetupTexts editTexts() const override;
    void setAddressFamilyText(const std::string& text) override;
    std::string addressFamilyText() const override;
    // Which of a host name's addresses the monitor uses, below the group's rows.
    QComboBox* addressFamily() const { return family_; }

    // Rows in page order, which is also the order of positions and texts.
    enum Row : std::size_t {
        Timeout,
        Packets,
        PacketDelay,
        SiteDelay,
        SitesAtOnce,
        DownAfter,
        UpAfter,
        LossWarn,
        RttWarn,
        EchoesPerSecond,
        RowCount
    };
    static constexpr std::size_t FirstGroupRow = SitesAtOnce;
    // The group's top edge on the page; a group beside it lines up with this.
    static constexpr int GroupTop = 6;
    static_assert(RowCount == SetupRowCount);
    QLineEdit* edit(Row row) const { return edits_.at(row); }
    UpDown* upDown(Row row) const { return upDowns_.at(row); }

    // The first row's edit, where the page starts.
    void focusFirstRow();

signals:
    // An arrow that moved a value, or a text the user typed into an edit.
    void valueChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void placeRows();
    void placeRow(std::size_t row, int left, int top, int captionWidth, int editHeight, int rangeGap);

    std::array<QLineEdit*, RowCount> edits_{};
    std::array<UpDown*, RowCount> upDowns_{};
    std::array<QLabel*, RowCount> captions_{};
    std::array<QLabel*, RowCount> ranges_{};
    QGroupBox* group_ = nullptr;
    QLabel* familyCaption_ = nullptr;
    QComboBox* family_ = nullptr;
};

}  // namespace quorlan
