#pragma once

#include <QDialog>

#include <array>

#include "state/ProgramState.h"

class QLabel;
class QPushButton;

namespace quorlan {

// "Winsock Information": what the network start-up reported and the host's identity.
// Made fresh for every showing, so its captions never accumulate.
class NetworkInfoDialog : public QDialog {
    Q_OBJECT
public:
    NetworkInfoDialog(const ProgramState& state, QWidget* parent);

    // The captions from top to bottom, numbered from 1; the eighth says how IPv6 is pinged.
    QLabel* label(int number) const { return labels_.at(static_cast<std::size_t>(number - 1)); }
    QPushButton* okButton() const { return okButton_; }

private:
    void fill(const ProgramState& state);

    std::array<QLabel*, 8> labels_{};  // the seven of start-up's record and the host, then IPv6's method
    QPushButton* okButton_;
};

}  // namespace quorlan
