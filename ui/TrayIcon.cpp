/*
 * Draws the program's icon with a coloured dot and keeps a desktop tray icon in step with the
 * sites' counts. setCounts only stores the counts and starts a single-shot timer; when that fires,
 * update works out the new look and changes the tray only where the mark or tooltip differs.
 * setWanted makes and drops the icon and its menu together. The look is tracked even while no icon
 * exists.
 */
#include "ui/TrayIcon.h"

#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "ui/ProgramIcon.h"

namespace quorlan {

namespace {

// Often enough to follow a storm, rarely enough not to flood the tray's D-Bus with
// property changes.
constexpr int kCoalesceMs = 250;

// QIcon may hand back a smaller pixmap than asked for, so it is scaled up before the dot is
// placed. At size 32 the dot's box is 16 by 16 pixels from (16, 16), with a white outline 2 pixels
// wide.
QPixmap marked(const QIcon& base, int size, const QColor& colour) {
    QPixmap pixmap = base.pixmap(size, size);
    if (pixmap.size() != QSize(size, size)) pixmap = pixmap.scaled(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal diameter = size * 0.5;
    const QRectF dot(size - diameter, size - diameter, diameter, diameter);
    painter.setPen(QPen(Qt::white, qMax<qreal>(1.0, size / 16.0)));
    painter.setBrush(colour);
    painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
    return pixmap;
}

}  // namespace

QColor trayMarkColor(TrayMark mark) {
    switch (mark) {
        case TrayMark::Green:
            return QColor(0x2e, 0xa0, 0x43);
        case TrayMark::Red:
            return QColor(0xd7, 0x26, 0x1e);
        case TrayMark::Grey:
            break;
    }
    return QColor(0x8c, 0x8c, 0x8c);
}

QIcon markedProgramIcon(TrayMark mark) {
    const QIcon base = programIcon();
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64}) icon.addPixmap(marked(base, size, trayMarkColor(mark)));
    return icon;
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), look_(trayLookOf(counts_)) {
    coalesce_.setSingleShot(true);
    coalesce_.setInterval(kCoalesceMs);
    connect(&coalesce_, &QTimer::timeout, this, &TrayIcon::update);
}

// The icon goes before the menu it refers to; the menu has no parent, so nothing else would delete
// it.
TrayIcon::~TrayIcon() {
    delete icon_;
    delete menu_;
}

void TrayIcon::setWanted(bool wanted) {
    if (!wanted || !QSystemTrayIcon::isSystemTrayAvailable()) {
        // Later: this may run inside the menu's own Exit.
        if (icon_) icon_->hide();
        if (icon_) icon_->deleteLater();
        if (menu_) menu_->deleteLater();
        icon_ = nullptr;
        menu_ = nullptr;
        return;
    }
    if (icon_) return;
    menu_ = new QMenu();
    menu_->setObjectName("trayMenu");
    QAction* show = menu_->addAction(QStringLiteral("&Show"));
    show->setObjectName("trayShowAction");
    connect(show, &QAction::triggered, this, &TrayIcon::showRequested);
    QAction* silence = menu_->addAction(QStringLiteral("Silence all for 1 hour"));
    silence->setObjectName("traySilenceAllAction");
    connect(silence, &QAction::triggered, this, &TrayIcon::silenceAllRequested);
    QAction* exit = menu_->addAction(QStringLiteral("E&xit"));
    exit->setObjectName("trayExitAction");
    connect(exit, &QAction::triggered, this, &TrayIcon::exitRequested);

    icon_ = new QSystemTrayIcon(this);
    icon_->setObjectName("trayIcon");
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) emit showRequested();
    });
    // Counts may have arrived while no icon was shown, so the look is taken afresh.
    look_ = trayLookOf(counts_);
    icon_->setIcon(markedProgramIcon(look_.mark));
    icon_->setToolTip(QString::fromStdString(look_.toolTip));
    icon_->show();
}

void TrayIcon::setCounts(const SiteCounts& counts) {
    counts_ = counts;
    // A running timer is not restarted, or a steady stream of changes would put off the update for
    // good. Changes at 0, 100 and 200 ms give one update at about 250 ms, with the last counts.
    if (!coalesce_.isActive()) coalesce_.start();
}

void TrayIcon::update() {
    const TrayLook now = trayLookOf(counts_);
    if (now == look_) return;
    if (icon_ && now.mark != look_.mark) icon_->setIcon(markedProgramIcon(now.mark));
    if (icon_ && now.toolTip != look_.toolTip) icon_->setToolTip(QString::fromStdString(now.toolTip));
    look_ = now;
}

}  // namespace quorlan
