#pragma once

#include <functional>

#include <QWidget>

#include "ping/PingView.h"

class QComboBox;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;

namespace quorlan {

// The Ping page: the address combo box with its history, the button and the result memo.
// It only shows; the series logic gets its events.
class PingPage : public QWidget, public PingView {
    Q_OBJECT
public:
    explicit PingPage(QWidget* parent = nullptr);

    // Where the button's click and the combo box's key presses go.
    void setOnClick(std::function<void()> handler) { onClick_ = std::move(handler); }
    void setOnKeyPress(std::function<void(char& key)> handler) { onKeyPress_ = std::move(handler); }
    // Where the Trace button's click goes.
    void setOnTrace(std::function<void()> handler) { onTrace_ = std::move(handler); }

    // Puts the keyboard focus in the address box.
    void focusAddress();

    std::string editText() const override;
    std::vector<std::string> historyItems() const override;
    void setHistoryItems(const std::vector<std::string>& items) override;
    void clearResults() override;
    void appendResult(const std::string& line) override;
    void setButtonEnabled(bool enabled) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGroupBox* pingAddressBox_;
    QComboBox* pingAddress_;
    QPushButton* pingButton_;
    QPushButton* traceButton_;
    QGroupBox* pingResultsBox_;
    QPlainTextEdit* pingResults_;
    std::function<void()> onClick_;
    std::function<void()> onTrace_;
    std::function<void(char&)> onKeyPress_;
};

}  // namespace quorlan
