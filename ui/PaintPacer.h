#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace quorlan {

// Holds back the repaints of widgets whose contents change faster than a screen can show
// them. The first change after a quiet spell paints at once; changes within the next
// PaceMs are painted together when it ends. The widgets take every change at once (what
// a test or a screen reader reads of them is always current): only their painting waits,
// its requests dropped while they are held.
class PaintPacer : public QObject {
    Q_OBJECT
public:
    // About 30 paints a second, as many as anyone can read.
    static constexpr int PaceMs = 33;

    explicit PaintPacer(QObject* parent = nullptr);

    // Call before changing what the widget shows.
    void changing(QWidget* widget);

private:
    void paceEnded();

    QTimer pace_;
    std::vector<QPointer<QWidget>> held_;
};

}  // namespace quorlan
