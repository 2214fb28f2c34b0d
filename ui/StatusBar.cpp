#include "ui/StatusBar.h"

#include <QLabel>

#include "ui/DisplayText.h"

namespace quorlan {

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent) {
    setObjectName("statbar");
    setSizeGripEnabled(false);
    setFixedHeight(25);
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("panel%1").arg(i));
        label->setAlignment(Qt::AlignCenter);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setTextFormat(Qt::PlainText);
        panels_[i] = label;
    }
    placePanels();
}

void StatusBar::setPanelText(int panel, const std::string& text) {
    const auto i = static_cast<std::size_t>(panel);
    texts_.at(i) = text;
    panels_.at(i)->setText(toDisplayText(text));
}

std::string StatusBar::panelText(int panel) const { return texts_.at(static_cast<std::size_t>(panel)); }

void StatusBar::setPanelWidths(const std::array<int, PanelCount>& widths) {
    widths_ = widths;
    placePanels();
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    placePanels();
}

void StatusBar::placePanels() {
    // Panels lie left to right at their widths; whatever passes the bar's right edge is
    // clipped, as in the status bars of old.
    int x = 0;
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        panels_[i]->setGeometry(x, 1, std::max(0, widths_[i]), height() - 2);
        x += widths_[i];
    }
}

}  // namespace quorlan
