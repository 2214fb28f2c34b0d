#pragma once

#include <QHash>
#include <QStatusBar>

#include <array>
#include <utility>

#include "state/WindowOps.h"
#include "ui/PaintPacer.h"

class QFontMetrics;
class QLabel;

namespace quorlan {

// `statusPanels_`: three panels side by side with centred texts. The panels are placed by
// hand at the widths layOut gives them; a layout would make their sum the window's
// minimum width, and the window could then never shrink. Each panel has a fixed size, so
// that a new text never asks the window to lay itself out again; the monitor changes the
// texts up to once an echo, and the panels are repainted at the pacer's pace.
class StatusBar : public QStatusBar, public StatusPanels {
    Q_OBJECT
public:
    static constexpr int PanelCount = 3;

    explicit StatusBar(QWidget* parent = nullptr);

    void setPanelText(int panel, const std::string& text) override;
    std::string panelText(int panel) const override;
    void setPanelToolTip(int panel, const std::string& text) override;
    void setPanelWarning(int panel, const std::string& text) override;
    std::string panelWarning(int panel) const { return warnings_.at(static_cast<std::size_t>(panel)); }

    void setPanelWidths(const std::array<int, PanelCount>& widths);
    std::array<int, PanelCount> panelWidths() const { return widths_; }
    QLabel* panel(int index) const { return panels_.at(static_cast<std::size_t>(index)); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePanels();
    void showPanelText(std::size_t panel);
    int roughWidth(const QString& text, const QFontMetrics& metrics);

    PaintPacer pacer_;
    QHash<char16_t, int> charWidths_;  // of the panels' font
    std::pair<int, int> widthsFont_{-1, -1};  // the font they were measured in
    std::array<QLabel*, PanelCount> panels_{};
    std::array<int, PanelCount> widths_{200, 200, 50};
    std::array<std::string, PanelCount> texts_;
    std::array<std::string, PanelCount> toolTips_;
    std::array<std::string, PanelCount> warnings_;
};

}  // namespace quorlan
