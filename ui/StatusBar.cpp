#include "ui/StatusBar.h"

#include <QFontMetrics>
#include <QLabel>

#include "ui/DisplayText.h"

namespace quorlan {

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent) {
    setObjectName("statusPanels");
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
    showPanelText(i);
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
        showPanelText(i);
    }
}

void StatusBar::showPanelText(std::size_t i) {
    // A text too wide for its panel loses its least telling end: the clock keeps the
    // time, the others their beginning. The whole text stays in the tooltip.
    QLabel* label = panels_[i];
    const QString full = toDisplayText(texts_[i]);
    const int room = label->contentsRect().width() - 2 * label->margin();
    const QFontMetrics metrics = label->fontMetrics();
    const bool fits = metrics.horizontalAdvance(full) <= room;
    label->setText(fits ? full : metrics.elidedText(full, i == 0 ? Qt::ElideLeft : Qt::ElideRight, room));
    label->setToolTip(fits ? QString() : full);
}

}  // namespace quorlan
