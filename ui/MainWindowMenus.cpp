/*
 * Fills the menu bar with its three menus and makes the log's context menu, keeping the menus and
 * their actions in MainWindow members. Two small helpers create each menu or item and give it an
 * object name besides its caption. Exit, help, network information and about are connected to the
 * window here, while cut, copy, paste and select all go to the log memo from both the bar and the
 * context menu. The log memo must exist before buildMenus runs, since it takes the popup menu and
 * receives those requests.
 */
#include <QMenu>
#include <QMenuBar>

#include "ui/LogMemo.h"
#include "ui/MainWindow.h"

namespace quorlan {

namespace {

// The menu becomes the action's parent and deletes it, so the pointer returned is only borrowed.
// Both strings are read as Latin-1, and an & in the caption marks the access key.
QAction* addItem(QMenu* menu, const char* name, const char* caption) {
    QAction* action = menu->addAction(QString::fromLatin1(caption));
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

QMenu* addMenu(QMenuBar* bar, const char* name, const char* caption) {
    QMenu* menu = bar->addMenu(QString::fromLatin1(caption));
    menu->setObjectName(QString::fromLatin1(name));
    return menu;
}

}  // namespace

void MainWindow::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("mainMenu");

    dataMenu_ = addMenu(bar, "dataMenu", "&Data");
    newListAction_ = addItem(dataMenu_, "newListAction", "&New...");
    editListAction_ = addItem(dataMenu_, "editListAction", "&Edit...");
    monitorListAction_ = addItem(dataMenu_, "monitorListAction", "&Monitor...");
    editRulesAction_ = addItem(dataMenu_, "editRulesAction", "Edit &Rules...");
    silencesAction_ = addItem(dataMenu_, "silencesAction", "&Silences...");
    exitAction_ = addItem(dataMenu_, "exitAction", "E&xit");
    connect(exitAction_, &QAction::triggered, this, &MainWindow::exit);

    logMenu_ = addMenu(bar, "logMenu", "&Log");
    cutAction_ = addItem(logMenu_, "cutAction", "Cu&t");
    copyAction_ = addItem(logMenu_, "copyAction", "&Copy");
    pasteAction_ = addItem(logMenu_, "pasteAction", "Paste");
    saveLogAction_ = addItem(logMenu_, "saveLogAction", "&Save...");
    openLogAction_ = addItem(logMenu_, "openLogAction", "&Open...");
    clearLogAction_ = addItem(logMenu_, "clearLogAction", "C&lear...");
    selectAllAction_ = addItem(logMenu_, "selectAllAction", "Select &All");

    infoMenu_ = addMenu(bar, "infoMenu", "&Info");
    helpAction_ = addItem(infoMenu_, "helpAction", "&Help");
    helpAction_->setShortcut(QKeySequence(Qt::Key_F1));
    // With the default window context F1 would work only while this window is the active one; this
    // lets it work from the program's other windows too.
    helpAction_->setShortcutContext(Qt::ApplicationShortcut);
    networkInfoAction_ = addItem(infoMenu_, "networkInfoAction", "&Winsock Info...");
    aboutAction_ = addItem(infoMenu_, "aboutAction", "&About Quorlan...");
    connect(helpAction_, &QAction::triggered, this, &MainWindow::showHelp);
    connect(networkInfoAction_, &QAction::triggered, this, &MainWindow::showNetworkInfo);
    connect(aboutAction_, &QAction::triggered, this, &MainWindow::showAbout);

    logContextMenu_ = new QMenu(this);
    logContextMenu_->setObjectName("logContextMenu");
    // These are actions of their own, not the Log menu's: enabling or disabling one does nothing
    // to its twin, so both need setting.
    contextCutAction_ = addItem(logContextMenu_, "contextCutAction", "Cut");
    contextCopyAction_ = addItem(logContextMenu_, "contextCopyAction", "Copy");
    contextPasteAction_ = addItem(logContextMenu_, "contextPasteAction", "Paste");
    contextClearAction_ = addItem(logContextMenu_, "contextClearAction", "Clear...");
    contextSelectAllAction_ = addItem(logContextMenu_, "contextSelectAllAction", "Select All");
    logMemo_->setPopupMenu(logContextMenu_);

    // The log's own edit requests, whichever page is shown.
    for (QAction* a : {cutAction_, contextCutAction_}) connect(a, &QAction::triggered, logMemo_, &LogMemo::cut);
    for (QAction* a : {copyAction_, contextCopyAction_}) connect(a, &QAction::triggered, logMemo_, &LogMemo::copy);
    for (QAction* a : {pasteAction_, contextPasteAction_}) connect(a, &QAction::triggered, logMemo_, &LogMemo::paste);
    for (QAction* a : {selectAllAction_, contextSelectAllAction_}) connect(a, &QAction::triggered, logMemo_, &LogMemo::selectAll);
}

}  // namespace quorlan
