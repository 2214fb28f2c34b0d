#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

namespace quorlan {

// The help file fixed by the build: the installed copy, or the source tree's when the
// program runs from its build folder.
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
