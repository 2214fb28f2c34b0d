#pragma once

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <string>

#include "state/WindowTimers.h"
#include "state/ProgramState.h"
#include "sites/SiteGrid.h"

class QAction;
class QGroupBox;
class QMenu;
class QModelIndex;
class QTabWidget;
class QTableView;

namespace quorlan {

class BlockingJobs;
class EchoService;
class EventLoop;
class HelpWindow;
class HistoryPage;
class LogMemo;
class MonitorCycle;
class MonitorSession;
class NetworkServices;
class QtBlockingJobs;
class QtWindowShell;
class SetupApply;
class SetupPage;
class SiteGridModel;
class StatusBar;
class MainWindowCommands;
class WallClock;
class WindowShell;

// The main window. It carries the components, turns widget events into the handlers of
// the window-free core and implements the window operations on real widgets.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Services {
        EventLoop& loop;
        EchoService& echo;
        NetworkServices& net;
        std::string currentFolder;  // where trov.ini is looked for
        QString helpFile;
        const WallClock* wallClock = nullptr;  // the machine's clock when null
        // The history file; empty for the one under $XDG_DATA_HOME.
        std::string historyPath = {};
    };

    // Construction runs start-up, before the window is shown.
    explicit MainWindow(const Services& services, QWidget* parent = nullptr);
    // With this machine's event loop, ICMP echo service and network services, started in
    // the process's current folder.
    explicit MainWindow(QString helpFile);
    ~MainWindow() override;

    ProgramState& state();
    SiteGrid& grid();
    WindowTimers& timers();
    EventLoop& loop() { return *loop_; }
    BlockingJobs& jobs();
    MonitorCycle& cycle();
    WindowShell& shell();

    HelpWindow* helpWindow() const;

public slots:
    void layOut();
    void exit();
    void showHelp();
    void showAbout();
    void showNetworkInfo();
    void pageChanged();
    void arrowClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class MainWindowCommands;  // wires the menus and the Ping page
    struct OwnedServices;
    MainWindow(std::unique_ptr<OwnedServices> owned, QString helpFile);

    void buildPages();
    void buildGrid();
    void buildMenus();
    void buildPageKeys();
    void switchPage(int step);
    void focusPageContent();
    void buildHistory();
    void openHistoryOf(const QModelIndex& gridIndex);
    void buildSession(const Services& services);
    void buildCore(const Services& services);
    void startUp();
    void closeDown();
    void startClockIfStopped();

    // Widgets and actions; tests find them by object name, which is the member name
    // without its underscore.
    QTabWidget* pages_;
    QWidget* monitorPage_;
    QWidget* setupPage_;
    QWidget* logPage_;
    QWidget* pingPage_;  // the Ping page goes into its layout
    QWidget* historyPage_;
    HistoryPage* historyView_ = nullptr;
    QGroupBox* siteGridBox_;
    QTableView* siteTable_;
    StatusBar* statusPanels_;
    LogMemo* logMemo_;
    SetupPage* setupForm_;

    QMenu* dataMenu_;
    QAction* newListAction_;
    QAction* editListAction_;
    QAction* monitorListAction_;
    QAction* exitAction_;
    QMenu* logMenu_;
    QAction* cutAction_;
    QAction* copyAction_;
    QAction* pasteAction_;
    QAction* saveLogAction_;
    QAction* openLogAction_;
    QAction* clearLogAction_;
    QAction* selectAllAction_;
    QMenu* infoMenu_;
    QAction* helpAction_;
    QAction* networkInfoAction_;
    QAction* aboutAction_;
    QMenu* logContextMenu_;
    QAction* contextCutAction_;
    QAction* contextCopyAction_;
    QAction* contextPasteAction_;
    QAction* contextClearAction_;
    QAction* contextSelectAllAction_;


    std::unique_ptr<OwnedServices> owned_;
    EventLoop* loop_;
    QString helpFile_;

    SiteGridModel* gridModel_ = nullptr;
    std::unique_ptr<QtWindowShell> shell_;
    // The monitor as quorlan-monitor runs it: state, grid, timers, cycle, start-up, history.
    std::unique_ptr<MonitorSession> session_;
    std::unique_ptr<SetupApply> setupApply_;
    std::unique_ptr<MainWindowCommands> commands_;  // Data and Log menus, Ping page
    // Settings and log writes, off the window's thread.
    std::unique_ptr<QtBlockingJobs> jobs_;
    QPointer<HelpWindow> helpWindow_;
    bool centred_ = false;
    bool closed_ = false;
};

}  // namespace quorlan
