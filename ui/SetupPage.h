#pragma once

#include <QWidget>

#include <array>

#include "platform/WindowOps.h"

class QLabel;
class QLineEdit;

namespace quorlan {

class UpDown;

// TabSheet2's contents: one row per timing setting, a caption, an edit with its
// up-down and the range. Rows in page order: PingTimeout, PacketsPerSite,
// InterPacketDelay, InterSiteDelay.
class SetupPage : public QWidget, public SetupControls {
    Q_OBJECT
public:
    explicit SetupPage(QWidget* parent = nullptr);

    void setPositions(const std::array<std::int16_t, 4>& positions) override;
    std::array<std::string, 4> editTexts() const override;

    // By component name: Edit1..Edit4, UpDown1..UpDown4.
    QLineEdit* edit(int number) const { return edits_.at(static_cast<std::size_t>(number - 1)); }
    UpDown* upDown(int number) const { return upDowns_.at(static_cast<std::size_t>(number - 1)); }

signals:
    // Any up-down arrow that moved its value (UpDown2Click).
    void upDownClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Row;
    void placeRows();

    std::array<QLineEdit*, 4> edits_{};    // Edit1..Edit4
    std::array<UpDown*, 4> upDowns_{};     // UpDown1..UpDown4
    std::array<QLabel*, 4> captions_{};    // in page order
    std::array<QLabel*, 4> ranges_{};      // in page order
    std::array<int, 4> editOfRow_{};       // page row -> edit number
};

}  // namespace quorlan
