/*
 * Builds the controls and translates between them and an AlertSettings value. showSettings() fills
 * the controls silently; a user's edit emits changed(), which carries no data, and the listener
 * reads the result with settings(). That result starts from the settings last shown, so fields
 * without a control pass through.
 */
#include "ui/AlertsGroup.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/DisplayText.h"

namespace quorlan {

namespace {

QCheckBox* checkBox(const char* text, const char* name, QWidget* parent) {
    auto* box = new QCheckBox(QString::fromLatin1(text), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

}  // namespace

AlertsGroup::AlertsGroup(QWidget* parent)
    : QGroupBox(QStringLiteral("Alerts"), parent),
      notifications_(checkBox("Desktop notifications", "notificationsCheck", this)),
      degradedNotifications_(checkBox("Notify of degraded links", "degradedNotificationsCheck", this)),
      sound_(checkBox("Sound", "soundCheck", this)),
      tray_(checkBox("Tray icon", "trayCheck", this)),
      keepInTray_(checkBox("Keep running in the tray", "keepInTrayCheck", this)),
      command_(new QLineEdit(this)),
      browse_(new QPushButton(QStringLiteral("Browse..."), this)),
      commandDialog_(QtFileDialog::Kind::Open, this) {
    command_->setObjectName("commandEdit");
    browse_->setObjectName("commandBrowse");
    auto* caption = new QLabel(QStringLiteral("Command on change"), this);
    caption->setObjectName("commandCaption");
    caption->setBuddy(command_);
    commandDialogState_.title = "Command on change";
    commandDialogState_.filters = {{"All Files", "*"}};

    auto* layout = new QVBoxLayout(this);
    degradedNotifications_->setToolTip(
        QStringLiteral("Also notify when a link's loss or round trip goes over its warning, and when it recovers."));
    for (QCheckBox* box : {notifications_, degradedNotifications_, sound_, tray_, keepInTray_}) {
        layout->addWidget(box);
        // Signal to signal: the box's new state is dropped, and the group itself emits changed().
        // That is what lets showSettings() silence all boxes by blocking one object.
        connect(box, &QCheckBox::toggled, this, &AlertsGroup::changed);
    }
    layout->addWidget(caption);
    auto* commandRow = new QHBoxLayout;
    commandRow->addWidget(command_, 1);
    commandRow->addWidget(browse_);
    layout->addLayout(commandRow);
    layout->addStretch();
    connect(command_, &QLineEdit::editingFinished, this, &AlertsGroup::changed);
    connect(browse_, &QPushButton::clicked, this, &AlertsGroup::browse);
    // Gives the controls the defaults of AlertSettings until the owner shows its own.
    showSettings(AlertSettings{});
}

void AlertsGroup::showSettings(const AlertSettings& settings) {
    // Blocks the group's signals, not the boxes': they still toggle, but the changed() this leads
    // to is swallowed. Without it, showing settings would report a change for each box that
    // differs. The block ends on return.
    const QSignalBlocker quiet(this);
    shown_ = settings;
    notifications_->setChecked(settings.notifications);
    degradedNotifications_->setChecked(settings.degradedNotifications);
    sound_->setChecked(settings.sound);
    tray_->setChecked(settings.tray);
    keepInTray_->setChecked(settings.keepInTray);
    command_->setText(toDisplayText(settings.command));
}

AlertSettings AlertsGroup::settings() const {
    AlertSettings s = shown_;
    s.notifications = notifications_->isChecked();
    s.degradedNotifications = degradedNotifications_->isChecked();
    s.sound = sound_->isChecked();
    s.tray = tray_->isChecked();
    s.keepInTray = keepInTray_->isChecked();
    s.command = fromDisplayText(command_->text());
    return s;
}

void AlertsGroup::browse() {
    commandDialogState_.fileName = fromDisplayText(command_->text());
    // A cancelled dialog leaves the command as it was and tells nothing.
    if (!commandDialog_.execute(commandDialogState_)) return;
    command_->setText(toDisplayText(commandDialogState_.fileName));
    // Emitted by hand because setText() does not cause editingFinished, the only signal of the
    // edit that is connected.
    emit changed();
}

}  // namespace quorlan
