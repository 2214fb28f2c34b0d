#pragma once

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <string>

#include "app/FormTimers.h"
#include "app/ProgramState.h"
#include "sites/SiteGrid.h"

class QAction;
class QGroupBox;
class QMenu;
class QTabWidget;
class QTableView;

namespace quorlan {

class EchoProbe;
class EchoService;
class EventLoop;
class HelpWindow;
class LogMemo;
class MonitorCycle;
class NetworkServices;
class QtWindowShell;
class SetupApply;
class SetupPage;
class SiteGridModel;
class Startup;
class StatusBar;
class TForm1Commands;
class WallClock;
class WindowShell;

// The main window. It carries the components, turns widget events into the handlers of
// the window-free core and implements the window operations on real widgets.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    struct Services {
        EventLoop& loop;
        EchoService& echo;
        NetworkServices& net;
        std::string currentFolder;  // where trov.ini is looked for
        QString helpFile;
        const WallClock* wallClock = nullptr;  // the machine's clock when null
    };

    // Construction runs FormCreate, before the window is shown.
    explicit TForm1(const Services& services, QWidget* parent = nullptr);
    // With this machine's event loop, ICMP echo service and network services, started in
    // the process's current folder.
    explicit TForm1(QString helpFile);
    ~TForm1() override;

    ProgramState& state() { return state_; }
    SiteGrid& grid() { return grid_; }
    FormTimers& timers() { return timers_; }
    EventLoop& loop() { return *loop_; }
    MonitorCycle& cycle() { return *cycle_; }
    WindowShell& shell();

    // Components, by their names.
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QWidget* TabSheet3;
    QWidget* TabSheet4;  // the Ping page goes into its layout
    QGroupBox* GroupBox1;
    QTableView* sg;
    StatusBar* statbar;
    LogMemo* memo;
    SetupPage* setupPage;

    QMenu* Data1;
    QAction* New1;
    QAction* Edit5;
    QAction* Open2;
    QAction* Exit2;
    QMenu* Log1;
    QAction* Cut2;
    QAction* Copy2;
    QAction* Paste1;
    QAction* Save1;
    QAction* Open1;
    QAction* clear1;
    QAction* SelectAll2;
    QMenu* Exit1;  // the Info menu
    QAction* Help1;
    QAction* Winsock1;
    QAction* AboutQuorlan1;
    QMenu* PopupMenu1;
    QAction* Cut1;
    QAction* Copy1;
    QAction* Paste2;
    QAction* Delete1;
    QAction* SelectAll1;

    HelpWindow* helpWindow() const;

public slots:
    void FormResize();
    void Exit2Click();
    void Help1Click();
    void AboutQuorlan1Click();
    void Winsock1Click();
    void PageControl1Change();
    void UpDown2Click();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct OwnedServices;
    TForm1(std::unique_ptr<OwnedServices> owned, QString helpFile);

    void buildPages();
    void buildGrid();
    void buildMenus();
    void buildCore(const Services& services);
    void FormCreate();
    void FormClose();

    std::unique_ptr<OwnedServices> owned_;
    EventLoop* loop_;
    QString helpFile_;

    ProgramState state_;
    SiteGrid grid_;
    FormTimers timers_;

    SiteGridModel* gridModel_ = nullptr;
    std::unique_ptr<QtWindowShell> shell_;
    std::unique_ptr<EchoProbe> probe_;
    std::unique_ptr<MonitorCycle> cycle_;
    std::unique_ptr<Startup> startup_;
    std::unique_ptr<SetupApply> setupApply_;
    std::unique_ptr<TForm1Commands> commands_;  // Data and Log menus, Ping page
    QPointer<HelpWindow> helpWindow_;
    bool centred_ = false;
    bool closed_ = false;
};

}  // namespace quorlan
