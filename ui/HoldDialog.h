#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

#include "planned/Hold.h"

class QButtonGroup;
class QDateTimeEdit;
class QLineEdit;
class QPushButton;

namespace quorlan {

// Silence... and Acknowledge... of the grid's context menu: whom (filled in from the
// selection), until when (a silence: 1 hour, 4 hours, until 08:00 tomorrow or an end of the
// user's; an acknowledgement lasts until the site recovers), why (required) and by whom (the
// user's login name unless changed). OK stays off until the reason and the end can stand.
class HoldDialog : public QDialog {
    Q_OBJECT
public:
    HoldDialog(HoldKind kind, std::vector<Selector> scope, std::int64_t now, QWidget* parent = nullptr);

    // What the user chose: the scope as given, from `now` until the chosen end.
    Hold hold() const;

private:
    void check();
    std::int64_t chosenEnd() const;

    Hold hold_;
    QButtonGroup* lengths_ = nullptr;
    QDateTimeEdit* customEnd_ = nullptr;
    QLineEdit* reason_;
    QLineEdit* author_;
    QPushButton* ok_;
};

// The user's login name, the author of what they make.
QString loginName();

}  // namespace quorlan
