#pragma once

#include <QObject>

class QTableView;

namespace quorlan {

// Makes one column of a table take the width its other columns leave, but never less than
// its title needs: a stretched column shrinks below its title when the others fill the
// view, and then the title is cut. With too little room the view scrolls instead.
class RestOfWidthColumn : public QObject {
  public:
    RestOfWidthColumn(QTableView& table, int column);

    void fit();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QTableView& table_;
    int column_;
};

}  // namespace quorlan
