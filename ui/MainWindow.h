#pragma once

#include <QMainWindow>
#include <QList>
#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>
#include <string>

#include "monitor/MonitorEvents.h"
#include "rules/RulesDocument.h"

#include "state/WindowTimers.h"
#include "state/ProgramState.h"
#include "sites/SiteGrid.h"

class QAbstractItemView;
class QAction;
class QTimer;
class QGroupBox;
class QLabel;
class QLineEdit;
class QCheckBox;
class QTreeView;
class QMenu;
class QModelIndex;
class QTabWidget;
class QTableView;

namespace quorlan {

class AlertSettingsApply;
class AlertSound;
class AlertsGroup;
class BlockingJobs;
class ChangeCommand;
class ChangeCommandService;
class ChangeStorms;
class DBusNotificationSender;
class DesktopNotifier;
class EchoService;
class EventLoop;
class HelpWindow;
class HoldDialog;
class SilencesDialog;
struct Hold;
class HistoryPage;
class ExportOptions;
class FileDialog;
class HistoryExporter;
class ReportOptions;
class ReportWriter;
class LogMemo;
class MetricsService;
class MonitorCycle;
class MonitorEventListener;
class MonitorSession;
class NetworkServices;
class QtBlockingJobs;
class QtWindowShell;
class Runtime;
class SetupApply;
class SetupPage;
class SiteGridModel;
class SiteGridSorter;
class SiteGroupModel;
class StatusBar;
class TrayIcon;
class MainWindowCommands;
class NameResolver;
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
        // The D-Bus address desktop notifications go to; the session bus when empty.
        QString notificationBus = {};
        // Looks the site list's names up; c-ares on the loop when null.
        NameResolver* resolver = nullptr;
        // Traces the path of each site that goes DOWN or comes Up; none when null.
        PathTracer* tracer = nullptr;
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
    MonitorSession& session();
    WindowShell& shell();

    HelpWindow* helpWindow() const;
    TrayIcon& trayIcon() { return *tray_; }
    ChangeCommand& changeCommand();
    // "Keep running in the tray": closing the window hides it while the tray shows the icon.
    void setKeepInTray(bool keep) { keepInTray_ = keep; }

signals:
    // The window closed for good: the program ends here, not when Qt's last visible
    // window closes, which a window hidden in the tray is not.
    void closedDown();

public slots:
    void layOut();
    void exit();
    void showHelp();
    void showAbout();
    void showNetworkInfo();
    void pageChanged();
    void setupValueChanged();
    // Shows the window again, in front, from the tray.
    void showFromTray();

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
    void buildCounts();
    void buildFilter();
    void buildGroupedView();
    void regroupSites();
    void showSiteView();
    void matchGroupColumns();
    void focusFilter();
    void buildMenus();
    void buildPageKeys();
    void switchPage(int step);
    void focusPageContent();
    void buildHistory();
    void openHistoryOf(const QModelIndex& viewIndex);
    void buildSession(const Services& services);
    void buildCore(const Services& services);
    void showHistoryOf(const SiteKey& site);
    void buildSetupPage();
    void buildAlerts(const Services& services);
    void raiseFromNotification(const std::optional<SiteKey>& site);
    void stopAlerts();
    void dropAlerts();
    bool keepsRunningInTray() const;
    void startUp();
    void closeDown();
    // The window's size, place, page, History layout and column widths, kept for the
    // next start.
    void recallWindow();
    void rememberWindow();
    // While the grid has the width its remembered columns were saved at.
    bool useRememberedColumns();
    void startClockIfStopped();
    void fitRowsOnFirstStart();

    // Silences and acknowledgements (MainWindowHolds.cpp).
    struct ChosenSites {
        std::vector<Selector> scope;     // the selected rows' sites, and the groups of selected headers
        std::vector<SiteKey> troubled;  // those of them DOWN or degraded, which can be acknowledged
    };
    void buildHolds();
    void refreshHolds();
    void showSiteMenu(QAbstractItemView* view, const QPoint& at);
    ChosenSites chosenSites() const;
    void silenceChosen();
    void acknowledgeChosen();
    void openHoldDialog(HoldDialog* dialog, std::vector<SiteKey> acknowledged);
    void silenceAllForAnHour();
    void showSilences();
    void keepSilence(const Hold& hold);
    void keepAcknowledgement(const SiteKey& site, const Hold& hold);
    void endHoldEarly(const Hold& hold);
    void tellHoldProblem(const std::string& problem);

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
    QLineEdit* siteFilter_ = nullptr;  // above the grid, Ctrl+F
    std::size_t rulesSubscription_ = 0;
    QCheckBox* groupedView_ = nullptr;    // grouped or the flat grid
    QTreeView* siteGroupTree_ = nullptr;  // the grouped view
    SiteGroupModel* siteGroups_ = nullptr;
    QSet<QString> collapsedGroups_;
    QLabel* siteCounts_;  // "17 Up, 5 DOWN, 1 degraded"
    StatusBar* statusPanels_;
    LogMemo* logMemo_;
    SetupPage* setupForm_;
    AlertsGroup* alertsGroup_;

    QMenu* dataMenu_;
    QAction* newListAction_;
    QAction* editListAction_;
    QAction* monitorListAction_;
    QAction* editRulesAction_;
    QAction* silencesAction_;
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
    QMenu* siteContextMenu_ = nullptr;  // Silence... and Acknowledge... of the grid's rows
    QAction* silenceAction_ = nullptr;
    QAction* acknowledgeAction_ = nullptr;
    QTimer* holdsTimer_ = nullptr;
    QPointer<SilencesDialog> silencesDialog_;

    std::unique_ptr<OwnedServices> owned_;
    EventLoop* loop_;
    QString helpFile_;

    SiteGridModel* gridModel_ = nullptr;
    SiteGridSorter* gridSorter_ = nullptr;  // the view's order; owned by the model
    std::unique_ptr<QtWindowShell> shell_;
    // Everything that is not a widget, as quorlan-monitor builds it too.
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<SetupApply> setupApply_;
    std::unique_ptr<MainWindowCommands> commands_;  // Data and Log menus, Ping page
    // The History page's Export...: the file's exports, what to export, where to.
    std::unique_ptr<HistoryExporter> historyExporter_;
    std::unique_ptr<ExportOptions> exportOptions_;
    std::unique_ptr<FileDialog> exportFileDialog_;
    std::unique_ptr<ReportWriter> reportWriter_;
    std::unique_ptr<ReportOptions> reportOptions_;
    std::unique_ptr<FileDialog> reportFileDialog_;
    // Settings and log writes, off the window's thread.
    std::unique_ptr<QtBlockingJobs> jobs_;
    TrayIcon* tray_ = nullptr;
    // Notifications and sounds of changes; the sound device is used on a thread of its own.
    std::unique_ptr<DBusNotificationSender> notificationSender_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::unique_ptr<QtBlockingJobs> soundJobs_;
    std::unique_ptr<AlertSound> alertSound_;
    std::unique_ptr<AlertSettingsApply> alertSettings_;
    QPointer<HelpWindow> helpWindow_;
    bool keepInTray_ = false;
    bool exiting_ = false;  // Exit was chosen: closing ends the program even with the tray
    bool centred_ = false;
    QString memoryFile_;
    QList<int> rememberedColumns_;
    int rememberedGridWidth_ = 0;
    bool closed_ = false;
};

}  // namespace quorlan
