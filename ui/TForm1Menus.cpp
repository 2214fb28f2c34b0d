/*
 * Builds the main window's menu bar and the log's popup menu in a single pass. Two helpers create
 * each menu or item and give it an object name, and buildMenus keeps the returned pointers in the
 * form's members. Window-level items connect to the form's own slots, while the edit items connect
 * straight to memo, which must therefore exist before buildMenus runs.
 */
#include <QMenu>
#include <QMenuBar>

#include "ui/LogMemo.h"
#include "ui/TForm1.h"

namespace quorlan {

namespace {

// The menu owns the action it creates, so callers keep the returned pointer without deleting it.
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

void TForm1::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");

    Data1 = addMenu(bar, "Data1", "&Data");
    New1 = addItem(Data1, "New1", "&New...");
    Edit5 = addItem(Data1, "Edit5", "&Edit...");
    Open2 = addItem(Data1, "Open2", "&Monitor...");
    Exit2 = addItem(Data1, "Exit2", "E&xit");
    connect(Exit2, &QAction::triggered, this, &TForm1::Exit2Click);

    Log1 = addMenu(bar, "Log1", "&Log");
    Cut2 = addItem(Log1, "Cut2", "Cu&t");
    Copy2 = addItem(Log1, "Copy2", "&Copy");
    Paste1 = addItem(Log1, "Paste1", "Paste");
    Save1 = addItem(Log1, "Save1", "&Save...");
    Open1 = addItem(Log1, "Open1", "&Open...");
    clear1 = addItem(Log1, "clear1", "C&lear...");
    SelectAll2 = addItem(Log1, "SelectAll2", "Select &All");

    Exit1 = addMenu(bar, "Exit1", "&Info");
    Help1 = addItem(Exit1, "Help1", "&Help");
    // F1 would by default fire only while the main window is active; the application-wide context
    // lets it work from the program's other windows too.
    Help1->setShortcut(QKeySequence(Qt::Key_F1));
    Help1->setShortcutContext(Qt::ApplicationShortcut);
    Winsock1 = addItem(Exit1, "Winsock1", "&Winsock Info...");
    AboutQuorlan1 = addItem(Exit1, "AboutQuorlan1", "&About Quorlan...");
    connect(Help1, &QAction::triggered, this, &TForm1::Help1Click);
    connect(Winsock1, &QAction::triggered, this, &TForm1::Winsock1Click);
    connect(AboutQuorlan1, &QAction::triggered, this, &TForm1::AboutQuorlan1Click);

    // No menu bar takes this menu in, so the form is its parent and frees it. Its items are
    // separate actions from the Log menu's, each with its own name and caption.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    Cut1 = addItem(PopupMenu1, "Cut1", "Cut");
    Copy1 = addItem(PopupMenu1, "Copy1", "Copy");
    Paste2 = addItem(PopupMenu1, "Paste2", "Paste");
    Delete1 = addItem(PopupMenu1, "Delete1", "Clear...");
    SelectAll1 = addItem(PopupMenu1, "SelectAll1", "Select All");
    memo->setPopupMenu(PopupMenu1);

    // The log's own edit requests, whichever page is shown.
    for (QAction* a : {Cut2, Cut1}) connect(a, &QAction::triggered, memo, &LogMemo::cut);
    // Both copies of an item, from the menu bar and from the popup, drive the same memo slot, so a
    // new edit command needs both actions in its pair.
    for (QAction* a : {Copy2, Copy1}) connect(a, &QAction::triggered, memo, &LogMemo::copy);
    for (QAction* a : {Paste1, Paste2}) connect(a, &QAction::triggered, memo, &LogMemo::paste);
    for (QAction* a : {SelectAll2, SelectAll1}) connect(a, &QAction::triggered, memo, &LogMemo::selectAll);
}

}  // namespace quorlan
