/*
 * Finds the help file from the program's folder and shows it in a text browser. Paths go to
 * findHelpFile() and come back as encoded file name bytes. showContents() checks the file before
 * loading it, so that the caller gets a reason when nothing can be shown.
 */
#include "ui/HelpWindow.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QShortcut>
#include <QScrollBar>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "app/HelpLocation.h"

namespace quorlan {

QString helpFileFor(const QString& programFolder) {
    const HelpPlaces places{QUORLAN_HELP_FROM_BINARY, QUORLAN_HELP_INSTALLED, QUORLAN_HELP_SOURCE_TREE};
    const auto isFile = [](const std::string& path) { return QFileInfo(QFile::decodeName(path.c_str())).isFile(); };
    return QFile::decodeName(findHelpFile(QFile::encodeName(programFolder).toStdString(), places, isFile).c_str());
}

QString locateHelpFile() { return helpFileFor(QCoreApplication::applicationDirPath()); }

// Qt::Window makes this a window of its own even when it has a parent.
HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window), browser_(new QTextBrowser(this)) {
    setObjectName("HelpWindow");
    setWindowTitle(QStringLiteral("Quorlan Help"));
    browser_->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    resize(640, 560);
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
}

bool HelpWindow::showContents(const QString& path, QString* error) {
    const QFileInfo info(path);
    // A folder at this path exists but is no file, so it is reported as something that cannot be
    // read.
    if (!info.isFile() || !info.isReadable()) {
        if (error)
            *error = info.exists() ? QStringLiteral("it cannot be read") : QStringLiteral("it does not exist");
        return false;
    }
    browser_->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    // setSource() returns no result, so an empty document is the sign that the load brought
    // nothing to show.
    if (browser_->document()->isEmpty()) {
        if (error) *error = QStringLiteral("it holds nothing to show");
        return false;
    }
    browser_->verticalScrollBar()->setValue(0);  // the contents stand at the top
    return true;
}

}  // namespace quorlan
