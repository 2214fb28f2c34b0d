#include "ui/PaintPacer.h"

namespace quorlan {

PaintPacer::PaintPacer(QObject* parent) : QObject(parent) {
    pace_.setSingleShot(true);
    pace_.setInterval(PaceMs);
    connect(&pace_, &QTimer::timeout, this, &PaintPacer::paceEnded);
}

void PaintPacer::changing(QWidget* widget) {
    if (!pace_.isActive()) {
        pace_.start();  // this change paints now; the next ones wait for the pace to end
        return;
    }
    if (!widget->updatesEnabled()) return;  // already held
    // A widget's update() is dropped while its updates are off; turning them on again
    // repaints it whole.
    widget->setUpdatesEnabled(false);
    held_.emplace_back(widget);
}

void PaintPacer::paceEnded() {
    if (held_.empty()) return;  // quiet: the next change paints at once
    std::vector<QPointer<QWidget>> held;
    held.swap(held_);
    for (const auto& widget : held)
        if (widget) widget->setUpdatesEnabled(true);
    pace_.start();  // what changes next waits for this paint's pace to end
}

}  // namespace quorlan
