#pragma once

#include <QDialog>

#include <array>

#include "app/ProgramState.h"

class QLabel;
class QPushButton;

namespace quorlan {

// "Winsock Information": what the network start-up reported and the host's identity.
// Made fresh for every showing, so its captions never accumulate.
class TSockInfo : public QDialog {
    Q_OBJECT
public:
    TSockInfo(const ProgramState& state, QWidget* parent);

    // Label1..Label7.
    QLabel* label(int number) const { return labels_.at(static_cast<std::size_t>(number - 1)); }
    QPushButton* okButton() const { return OKBtn_; }

private:
    void FormCreate(const ProgramState& state);

    std::array<QLabel*, 7> labels_{};
    QPushButton* OKBtn_;
};

}  // namespace quorlan
