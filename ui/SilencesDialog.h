#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

#include "planned/Hold.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace quorlan {

// Data > Silences...: what holds news back now and what is planned (maintenance in the
// next 7 days), each with its end, author and reason; End now ends the chosen silence or
// acknowledgement early. Maintenance is ended in the rules file, not here.
class SilencesDialog : public QDialog {
    Q_OBJECT
public:
    explicit SilencesDialog(QWidget* parent = nullptr);

    // The holds to list, looked at `now`; the list is redrawn only when they changed, so
    // that the user's choice stays.
    void showHolds(std::vector<Hold> holds, std::int64_t now);
    // Why the last End now failed, or "" to clear it.
    void showProblem(const QString& text);

signals:
    void endRequested(const quorlan::Hold& hold);

private:
    void chosen();

    std::vector<Hold> holds_;
    std::int64_t shownAt_ = 0;
    QTableWidget* table_;
    QPushButton* end_;
    QLabel* problem_;
};

}  // namespace quorlan
