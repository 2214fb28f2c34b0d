#include "ui/StatusBar.h"

#include <QCursor>
#include <QFontMetrics>
#include <QLabel>
#include <QToolTip>

#include "state/ProgramState.h"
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

void StatusBar::setPanelToolTip(int panel, const std::string& text) {
    const auto i = static_cast<std::size_t>(panel);
    toolTips_.at(i) = text;
    showPanelText(i);
}

void StatusBar::setPanelWarning(int panel, const std::string& text) {
    const auto i = static_cast<std::size_t>(panel);
    if (warnings_.at(i) == text) return;
    warnings_.at(i) = text;
    showPanelText(i);
}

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
        panels_[i]->setFixedSize(std::max(0, widths_[i]), std::max(0, height() - 2));
        panels_[i]->move(x, 1);
        x += widths_[i];
        showPanelText(i);
    }
}

namespace {

// What a panel too narrow for its text shows. The clock drops its "Date/Time: " label
// first, so that the time stands whole; then, and the other panels at once, a text loses
// its least telling end: the clock keeps the time, the others their beginning.
QString fittedText(const QString& full, std::size_t panel, const QFontMetrics& metrics, int room, int roughWidth) {
    if (roughWidth <= room) return full;
    if (metrics.horizontalAdvance(full) <= room) return full;
    QString text = full;
    const QString label = QString::fromLatin1(fixed::DateTimeLabel);
    if (panel == 0 && text.startsWith(label)) {
        text = text.mid(label.size());
        if (metrics.horizontalAdvance(text) <= room) return text;
    }
    return metrics.elidedText(text, panel == 0 ? Qt::ElideLeft : Qt::ElideRight, room);
}

}  // namespace

// The sum of the characters' own advances, and a pixel each for what shaping may add: the
// monitor's texts are plain Latin ones, which kerning only narrows. Shaping a text anew at
// every change (up to once an echo) costs more than the rest of its display.
int StatusBar::roughWidth(const QString& text, const QFontMetrics& metrics) {
    // Another font (the desktop's changed) has other widths.
    const std::pair font{metrics.height(), metrics.averageCharWidth()};
    if (font != widthsFont_) {
        charWidths_.clear();
        widthsFont_ = font;
    }
    int width = 0;
    for (const QChar c : text) {
        if (c.unicode() >= 0x2e8 || c.isSurrogate()) return metrics.horizontalAdvance(text) + 1;  // beyond Latin: shape it
        auto at = charWidths_.find(c.unicode());
        if (at == charWidths_.end()) at = charWidths_.insert(c.unicode(), metrics.horizontalAdvance(c));
        width += *at + 1;
    }
    return width;
}

void StatusBar::showPanelText(std::size_t i) {
    QLabel* label = panels_[i];
    // A warning puts its sign before the text, so that it is seen without a pointer on it.
    const QString full = (warnings_[i].empty() ? QString() : QStringLiteral("\u26A0 ")) + toDisplayText(texts_[i]);
    const int room = label->contentsRect().width() - 2 * label->margin();
    const QString shown = fittedText(full, i, label->fontMetrics(), room, roughWidth(full, label->fontMetrics()));
    if (shown != label->text()) {
        pacer_.changing(label);
        label->setText(shown);
    }
    // The whole text when any of it is out of sight, then whatever the panel has to add.
    QStringList tip;
    if (shown != full) tip << full;
    if (!toolTips_[i].empty()) tip << toDisplayText(toolTips_[i]);
    if (!warnings_[i].empty()) tip << toDisplayText(warnings_[i]);
    const QString toolTip = tip.join(QLatin1Char('\n'));
    if (toolTip == label->toolTip()) return;
    label->setToolTip(toolTip);
    // A tooltip on screen is a copy made when it opened; the clock's would stand still.
    if (QToolTip::isVisible() && label->underMouse() && !toolTip.isEmpty())
        QToolTip::showText(QCursor::pos(), toolTip, label);
}

}  // namespace quorlan
