#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace quorlan {

// Two small arrow buttons attached to the right of an edit. The position is kept in the
// edit's text as a plain decimal number (no digit grouping) and stops at Min and Max.
// The Up and Down keys in the edit act as the arrows. The user may type any text;
// an arrow then starts from the typed number when it is one.
class UpDown : public QWidget {
    Q_OBJECT
public:
    UpDown(QLineEdit* associate, int min, int max, int increment, QWidget* parent = nullptr);

    int min() const { return min_; }
    int max() const { return max_; }
    int increment() const { return increment_; }
    int position() const { return position_; }
    // Held within Min and Max, and written into the edit.
    void setPosition(int position);

    void stepUp() { step(+1); }
    void stepDown() { step(-1); }

signals:
    // Only when an arrow actually moved the value.
    void clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void step(int direction);
    int startingValue() const;

    QLineEdit* edit_;
    QToolButton* up_;
    QToolButton* down_;
    int min_, max_, increment_;
    int position_;
};

}  // namespace quorlan
