#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

namespace quorlan {

// The help file for a program in `programFolder`: the copy installed beside it under any
// prefix, then the one of the prefix the build was configured for, then the source tree's.
QString helpFileFor(const QString& programFolder);

// The help file of this program, found from the folder of its own binary.
QString locateHelpFile();

// The help document in a window of its own, opened at its contents.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // Loads `path` and shows it from the top. Returns false, with the reason in `error`,
    // when the file cannot be read.
    bool showContents(const QString& path, QString* error);

    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_;
};

}  // namespace quorlan
