/*
 * Steps the number in a line edit by arrow buttons or keys. Button clicks, keys caught in the edit
 * and keys on the widget itself all end in step, which reads the edit's text, adds the increment
 * and stores the result through setPosition. Typing alone does not change position_, so position()
 * can differ from the text until the next step.
 */
#include "ui/UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

namespace quorlan {

// The edit is not owned and must outlive any further use of this object; min must not exceed max,
// as std::clamp requires. The edit's existing text is replaced by min.
UpDown::UpDown(QLineEdit* associate, int min, int max, int increment, QWidget* parent)
    : QWidget(parent),
      edit_(associate),
      up_(new QToolButton(this)),
      down_(new QToolButton(this)),
      min_(min),
      max_(max),
      increment_(increment),
      position_(min) {
    setFocusPolicy(Qt::TabFocus);
    for (QToolButton* b : {up_, down_}) {
        // Clicking an arrow leaves the focus in the edit; only Tab brings it to this widget, never
        // to a button.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
        b->setIconSize(QSize(7, 5));
    }
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    connect(up_, &QToolButton::clicked, this, &UpDown::stepUp);
    connect(down_, &QToolButton::clicked, this, &UpDown::stepDown);
    edit_->installEventFilter(this);
    setPosition(position_);
}

void UpDown::setPosition(int position) {
    position_ = std::clamp(position, min_, max_);
    edit_->setText(QString::number(position_));
}

int UpDown::startingValue() const {
    bool ok = false;
    const int typed = edit_->text().trimmed().toInt(&ok, 10);
    // Empty text, "12x" or a number too big for int falls back to the last set position.
    return ok ? typed : position_;
}

void UpDown::step(int direction) {
    const int from = startingValue();
    // Widened so that stepping near the limits of int cannot overflow. With a range of 1 to 100
    // and an increment of 10, 95 goes up to 100, and a typed 500 becomes 100 in either direction.
    const long long wanted = static_cast<long long>(from) + static_cast<long long>(direction) * increment_;
    const int to = static_cast<int>(std::clamp<long long>(wanted, min_, max_));
    if (to == from) return;
    setPosition(to);
    emit clicked();
}

bool UpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            step(key == Qt::Key_Up ? +1 : -1);
            // Swallows the key, so the edit does not act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDown::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        step(event->key() == Qt::Key_Up ? +1 : -1);
        return;
    }
    QWidget::keyPressEvent(event);
}

void UpDown::resizeEvent(QResizeEvent*) {
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    // The lower button takes the odd pixel: a height of 21 splits into 10 and 11.
    down_->setGeometry(0, half, width(), height() - half);
}

}  // namespace quorlan
