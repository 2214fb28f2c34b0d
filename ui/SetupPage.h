#pragma once

#include <QWidget>

#include <array>

#include "platform/WindowOps.h"

class QLabel;
class QLineEdit;

namespace quorlan {

class UpDown;

// The Setup page's contents: one row per timing setting, a caption, an edit with its
// up-down and the range. Rows in page order: PingTimeout, PacketsPerSite,
// InterPacketDelay, InterSiteDelay, SitesAtOnce.
class SetupPage : public QWidget, public SetupControls {
    Q_OBJECT
public:
    explicit SetupPage(QWidget* parent = nullptr);

    void setPositions(const SetupPositions& positions) override;
    SetupTexts editTexts() const override;

    // Rows in page order, which is also the order of positions and texts.
    enum Row : std::size_t { Timeout, Packets, PacketDelay, SiteDelay, SitesAtOnce, RowCount };
    static_assert(RowCount == SetupRowCount);
    QLineEdit* edit(Row row) const { return edits_.at(row); }
    UpDown* upDown(Row row) const { return upDowns_.at(row); }

signals:
    // Any up-down arrow that moved its value (arrowClicked).
    void upDownClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void placeRows();

    std::array<QLineEdit*, RowCount> edits_{};
    std::array<UpDown*, RowCount> upDowns_{};
    std::array<QLabel*, RowCount> captions_{};
    std::array<QLabel*, RowCount> ranges_{};
};

}  // namespace quorlan
