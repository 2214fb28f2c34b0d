#pragma once

#include <QGroupBox>

#include "settings/AlertSettings.h"
#include "platform/FileDialogs.h"
#include "ui/qt/QtFileDialogs.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace quorlan {

// The Setup page's "Alerts" group: how changes reach the user. Every change of a box, and
// a command typed (once the edit is left or Enter pressed) or chosen with Browse..., is
// told at once through changed(); no arrow click or page change is needed.
class AlertsGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit AlertsGroup(QWidget* parent = nullptr);

    // Shows `settings` without telling of a change.
    void showSettings(const AlertSettings& settings);
    AlertSettings settings() const;

signals:
    void changed();

private:
    void browse();

    QCheckBox* notifications_;
    QCheckBox* degradedNotifications_;
    QCheckBox* sound_;
    QCheckBox* tray_;
    QCheckBox* keepInTray_;
    QLineEdit* command_;
    QPushButton* browse_;
    QtFileDialog commandDialog_;
    FileDialogState commandDialogState_;
    AlertSettings shown_;  // what the boxes do not show (AckEnds=, DegradedCommand=) stays as read
};

}  // namespace quorlan
