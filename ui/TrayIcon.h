#pragma once

#include <QIcon>
#include <QObject>
#include <QTimer>

#include <memory>

#include "alerts/TrayLook.h"

class QMenu;
class QSystemTrayIcon;

namespace quorlan {

// The colour of a state mark on the program's icon.
QColor trayMarkColor(TrayMark mark);
// The program's icon with the mark in its lower right corner.
QIcon markedProgramIcon(TrayMark mark);

// The icon in the desktop's tray, where there is one: the sites' state as a mark and a
// tooltip, a click to bring the window back, a menu with Show, Silence all for 1 hour and Exit.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Shown while wanted and the desktop has a tray; gone otherwise.
    void setWanted(bool wanted);
    // Whether an icon is really in a tray (QSystemTrayIcon::isVisible says true with none).
    bool shown() const { return icon_ != nullptr; }
    // The sites' counts now.
    void setCounts(const SiteCounts& counts);

    // What the icon shows; it follows the counts within a quarter of a second, once for a
    // whole storm of changes.
    TrayLook look() const { return look_; }
    // Show, Silence all for 1 hour and Exit; null while no icon is shown.
    QMenu* menu() const { return menu_; }

signals:
    void showRequested();
    void silenceAllRequested();
    void exitRequested();

private:
    void update();

    SiteCounts counts_;
    TrayLook look_;
    QTimer coalesce_;
    QMenu* menu_ = nullptr;
    QSystemTrayIcon* icon_ = nullptr;
};

}  // namespace quorlan
