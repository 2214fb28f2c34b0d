#include "ui/MainWindow.h"

#include <QCloseEvent>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QHBoxLayout>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "alerts/AlertSound.h"
#include "alerts/ChangeStorms.h"
#include "alerts/DesktopNotifier.h"
#include "settings/AlertSettings.h"
#include "app/Layout.h"
#include "app/MonitorSession.h"
#include "runtime/Runtime.h"
#include "commands/SetupApply.h"
#include "app/ChangeCommandService.h"
#include "history/ExportRun.h"
#include "monitor/MonitorCycle.h"
#include "net/IcmpEchoService.h"
#include "net/PosixNetworkServices.h"
#include "platform/FileDialogs.h"
#include "ui/qt/QtBlockingJobs.h"
#include "ui/qt/QtEventLoop.h"
#include "ui/ExportDialog.h"
#include "ui/HelpWindow.h"
#include "ui/HistoryPage.h"
#include "ui/LogMemo.h"
#include "ui/ProgramIcon.h"
#include "ui/qt/QtWindowShell.h"
#include "ui/SetupPage.h"
#include "sites/SiteCounts.h"
#include "ui/SiteGridModel.h"
#include "ui/SiteGridSorter.h"
#include "ui/StatusBar.h"
#include "ui/TrayIcon.h"
#include "ui/WholeTextToolTips.h"
#include "ui/AboutBox.h"
#include "ui/AlertsGroup.h"
#include "ui/DBusNotificationSender.h"
#include "ui/MainWindowCommands.h"
#include "ui/NetworkInfoDialog.h"

namespace quorlan {

namespace {

constexpr int kDesignWidth = 435;
constexpr int kDesignHeight = 300;
constexpr int kRowHeight = 24;

std::string currentFolderOrEmpty() {
    std::error_code ec;
    const auto folder = std::filesystem::current_path(ec);
    return ec ? std::string() : folder.string();
}

}  // namespace

struct MainWindow::OwnedServices {
    QtEventLoop loop;
    IcmpEchoService echo{loop};
    PosixNetworkServices net{echo};
    std::string currentFolder = currentFolderOrEmpty();
};

MainWindow::MainWindow(QString helpFile) : MainWindow(std::make_unique<OwnedServices>(), std::move(helpFile)) {}

MainWindow::MainWindow(std::unique_ptr<OwnedServices> owned, QString helpFile)
    : MainWindow(Services{owned->loop, owned->echo, owned->net, owned->currentFolder, std::move(helpFile)}) {
    owned_ = std::move(owned);
}

MainWindow::MainWindow(const Services& services, QWidget* parent)
    : QMainWindow(parent), loop_(&services.loop), helpFile_(services.helpFile) {
    setObjectName("mainWindow");
    setWindowTitle(QStringLiteral("Quorlan"));
    setWindowIcon(programIcon());
    // The layout's pixel figures were made for an 8-point font; larger desktop fonts
    // would not fit the status panels' share of the window.
    QFont designFont = font();
    designFont.setPointSize(8);
    setFont(designFont);
    resize(kDesignWidth, kDesignHeight);

    buildPages();
    buildSession(services);
    buildGrid();
    buildMenus();
    buildPageKeys();
    buildCore(services);
    buildHistory();
    buildAlerts(services);
    buildHolds();
    startUp();
    recallWindow();
}

MainWindow::~MainWindow() {
    closeDown();
    // Writes under way finish before anything their results would reach is gone.
    jobs_.reset();
    dropAlerts();
    // The core goes before the widgets it draws on; the grid's model before the grid.
    commands_.reset();
    setupApply_.reset();
    session().rules().unsubscribe(rulesSubscription_);
    delete gridModel_;
    gridModel_ = nullptr;
    runtime_.reset();
}

MonitorSession& MainWindow::session() { return runtime_->session(); }

ProgramState& MainWindow::state() { return session().state(); }

SiteGrid& MainWindow::grid() { return session().grid(); }

WindowTimers& MainWindow::timers() { return session().timers(); }

MonitorCycle& MainWindow::cycle() { return session().cycle(); }

WindowShell& MainWindow::shell() { return *shell_; }

BlockingJobs& MainWindow::jobs() { return *jobs_; }

HelpWindow* MainWindow::helpWindow() const { return helpWindow_; }

void MainWindow::buildPages() {
    statusPanels_ = new StatusBar(this);
    setStatusBar(statusPanels_);

    pages_ = new QTabWidget(this);
    pages_->setObjectName("pages");
    setCentralWidget(pages_);

    monitorPage_ = new QWidget;
    monitorPage_->setObjectName("monitorPage");
    auto* monitorLayout = new QVBoxLayout(monitorPage_);
    siteGridBox_ = new QGroupBox(QStringLiteral("WAN Grid"), monitorPage_);
    siteGridBox_->setObjectName("siteGridBox");
    siteGridBox_->installEventFilter(this);
    monitorLayout->setContentsMargins(0, 0, 0, 0);
    monitorLayout->addWidget(siteGridBox_);

    setupPage_ = new QWidget;
    setupPage_->setObjectName("setupPage");
    buildSetupPage();
    connect(setupForm_, &SetupPage::valueChanged, this, &MainWindow::setupValueChanged);

    logPage_ = new QWidget;
    logPage_->setObjectName("logPage");
    logMemo_ = new LogMemo(logPage_);
    auto* logLayout = new QVBoxLayout(logPage_);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logLayout->addWidget(logMemo_);

    pingPage_ = new QWidget;
    pingPage_->setObjectName("pingPage");
    auto* pingLayout = new QVBoxLayout(pingPage_);
    pingLayout->setContentsMargins(0, 0, 0, 0);

    pages_->addTab(monitorPage_, QStringLiteral("Monitor"));
    pages_->addTab(setupPage_, QStringLiteral("Setup"));
    pages_->addTab(logPage_, QStringLiteral("Log"));
    pages_->addTab(pingPage_, QStringLiteral("Ping"));

    historyPage_ = new QWidget;
    historyPage_->setObjectName("historyPage");
    auto* historyLayout = new QVBoxLayout(historyPage_);
    historyLayout->setContentsMargins(0, 0, 0, 0);
    pages_->addTab(historyPage_, QStringLiteral("History"));
    connect(pages_, &QTabWidget::currentChanged, this, &MainWindow::pageChanged);
}

void MainWindow::buildSetupPage() {
    // The rows keep their places at the page's top left; the Alerts group goes to their
    // right, and a window too small for both scrolls instead of overlapping them.
    auto* scroll = new QScrollArea(setupPage_);
    scroll->setObjectName("setupScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setObjectName("setupContent");
    setupForm_ = new SetupPage(content);
    setupForm_->setObjectName("setupForm");
    alertsGroup_ = new AlertsGroup(content);
    alertsGroup_->setObjectName("alertsGroup");
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 8, 8);
    row->addWidget(setupForm_, 0, Qt::AlignTop);
    // The group's frame starts level with the Visits and Warnings group beside it.
    auto* alertsColumn = new QVBoxLayout;
    alertsColumn->addSpacing(SetupPage::GroupTop);
    alertsColumn->addWidget(alertsGroup_);
    alertsColumn->addStretch(1);
    // The group takes the width left over, so that a long command's path shows whole.
    row->addLayout(alertsColumn, 1);
    scroll->setWidget(content);
    auto* setupLayout = new QVBoxLayout(setupPage_);
    setupLayout->setContentsMargins(0, 0, 0, 0);
    setupLayout->addWidget(scroll);
}

void MainWindow::buildGrid() {
    gridModel_ = new SiteGridModel(grid());
    gridSorter_ = new SiteGridSorter(*gridModel_, gridModel_);
    siteTable_ = new QTableView(siteGridBox_);
    siteTable_->setObjectName("siteTable");
    siteTable_->setModel(gridSorter_);
    siteTable_->setItemDelegate(new WholeTextToolTips(siteTable_));
    auto* layout = new QVBoxLayout(siteGridBox_);
    layout->addWidget(siteTable_);

    siteTable_->setShowGrid(true);
    siteTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    siteTable_->setSelectionMode(QAbstractItemView::ContiguousSelection);
    siteTable_->setSelectionBehavior(QAbstractItemView::SelectItems);
    siteTable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    siteTable_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    siteTable_->setWordWrap(false);
    siteTable_->verticalHeader()->hide();
    siteTable_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    siteTable_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    siteTable_->verticalHeader()->setMinimumSectionSize(kRowHeight);
    QHeaderView* header = siteTable_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    // A click on a title sorts by it, a second the other way, a third back to the list's
    // order; nothing is sorted at first.
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicatorClearable(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    siteTable_->setSortingEnabled(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setFixedHeight(kRowHeight);
    header->setVisible(gridModel_->headerShown());
    connect(gridModel_, &SiteGridModel::headerShownChanged, header, &QHeaderView::setVisible);
    buildFilter();
    buildGroupedView();
    buildCounts();
}

void MainWindow::buildCounts() {
    // Beside the page tabs, so that the counts are in sight on every page.
    siteCounts_ = new QLabel(pages_);
    siteCounts_->setObjectName("siteCounts");
    siteCounts_->setContentsMargins(4, 0, 6, 0);
    siteCounts_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pages_->setCornerWidget(siteCounts_, Qt::TopRightCorner);
    // A label of fixed size never asks the pages to lay themselves out, and so never makes
    // them repaint whole, when only its digits changed; it widens when a text needs more.
    siteCounts_->setFixedHeight(siteCounts_->sizeHint().height());
    const auto show = [this] {
        std::string text = siteCountsText(gridModel_->counts());
        if (const int held = gridModel_->heldCount(); held > 0) text += ", " + std::to_string(held) + " silenced";
        siteCounts_->setText(QString::fromStdString(text));
        if (const int wanted = siteCounts_->sizeHint().width(); wanted > siteCounts_->minimumWidth())
            siteCounts_->setFixedWidth(wanted);
    };
    connect(gridModel_, &SiteGridModel::countsChanged, siteCounts_, show);
    show();
}

// Before the grid's model and the history page, which show the session's grid and history.
void MainWindow::buildSession(const Services& services) {
    shell_ = std::make_unique<QtWindowShell>(*this, *pages_);
    // A message of the command's that comes after the window closed goes where the headless
    // program's go.
    QPointer<MainWindow> self(this);
    const auto tellUser = [self](const std::string& text) {
        if (self && !self->closed_)
            self->shell_->showMessage(text, "Quorlan");
        else
            tellOnStandardError("quorlan", text);
    };
    const auto note = [](const std::string& text) { tellOnStandardError("quorlan", text); };
    runtime_ = std::make_unique<Runtime>(RuntimeDeps{
        services.loop, services.echo, services.net, *statusPanels_, *logMemo_, *shell_, *setupForm_, "quorlan",
        services.currentFolder, {}, services.historyPath, {}, services.wallClock, services.resolver,
        services.tracer, /*headless=*/false, ChangeCommandReports{tellUser, note}});
}

void MainWindow::buildCore(const Services& services) {
    jobs_ = std::make_unique<QtBlockingJobs>();
    setupApply_ = std::make_unique<SetupApply>(SetupApplyDeps{state(), *setupForm_, timers(), *shell_,
                                                              [this] { cycle().stop(); },
                                                              [this] {
                                                                  startClockIfStopped();
                                                                  cycle().resume();
                                                              },
                                                              *jobs_});
    commands_ = std::make_unique<MainWindowCommands>(*this, services.echo);
}

void MainWindow::startUp() {
    // A start-up that fails part-way still leaves a window the user can work with.
    try {
        runtime_->start();
    } catch (const std::exception& e) {
        shell_->showMessage(e.what(), "Quorlan");
    }
    // A failed network start-up loads no list; Data > Monitor... follows the one it picks.
    if (!state().networkRecordFilled) return;
    const std::string unfollowed = commands_->followSiteList();
    if (!unfollowed.empty()) shell_->showMessage(unfollowed, "Quorlan");
}

void MainWindow::startClockIfStopped() {
    // A failed network start-up leaves every timer off; once the user starts the monitor
    // again, its records need the time.
    if (closed_ || timers().clockTimer->enabled()) return;
    session().startup().clock().tick();
    timers().clockTimer->setEnabled(true);
}

void MainWindow::closeDown() {
    if (closed_) return;
    closed_ = true;
    // Exchanges in flight write into the reply buffers: they go first.
    runtime_->stopMonitor();
    stopAlerts();
    historyView_->shutdown();
    runtime_->stopServices();
    tray_->setWanted(false);
    commands_->shutdown();
    rememberWindow();
    jobs_->stopDelivering();
    // The history is written, the buffers released, and nothing may tick into a closed
    // window while the event loop winds down.
    runtime_->close();
    emit closedDown();
}

void MainWindow::layOut() {
    if (useRememberedColumns()) {
        for (int c = 0; c < rememberedColumns_.size(); ++c) siteTable_->setColumnWidth(c, rememberedColumns_[c]);
    } else {
        const auto columns = gridColumnWidths(siteGridBox_->width());
        for (int c = 0; c < static_cast<int>(columns.size()); ++c)
            siteTable_->setColumnWidth(c, columns[static_cast<std::size_t>(c)]);
    }
    matchGroupColumns();
    statusPanels_->setPanelWidths(statusPanelWidths(width()));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    layOut();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The group box follows the window through the layouts, after the window's own
    // resize event: its new width is known only here.
    if (watched == siteGridBox_ && event->type() == QEvent::Resize) layOut();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (centred_) return;
    centred_ = true;
    fitRowsOnFirstStart();
    if (const QScreen* s = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}

// A first start, with no size remembered, opens tall enough for the list's first rows (up
// to 25) as far as the screen allows; the width stays the design's.
void MainWindow::fitRowsOnFirstStart() {
    constexpr int kRowsInSight = 25;
    const int rows = std::min(gridSorter_->rowCount(), kRowsInSight);
    const int missing = rows * kRowHeight - siteTable_->viewport()->height();
    const QScreen* s = screen();
    if (missing <= 0 || !s || pages_->currentWidget() != monitorPage_) return;
    const int frame = frameGeometry().height() - height();
    const int room = s->availableGeometry().height() - frame;
    resize(width(), std::max(height(), std::min(height() + missing, room)));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (keepsRunningInTray()) {
        hide();
        event->ignore();
        return;
    }
    closeDown();
    if (helpWindow_) helpWindow_->close();
    event->accept();
}

void MainWindow::exit() {
    exiting_ = true;
    close();
}

void MainWindow::showHelp() {
    if (!helpWindow_) helpWindow_ = new HelpWindow(this);
    QString why;
    if (!helpWindow_->showContents(helpFile_, &why)) {
        shell_->showMessage("The help file " + helpFile_.toStdString() + " cannot be shown: " + why.toStdString() + ".",
                            "Quorlan Help");
        return;
    }
    helpWindow_->show();
    helpWindow_->raise();
    helpWindow_->activateWindow();
}

void MainWindow::showAbout() {
    AboutBox box(this);
    box.exec();
}

void MainWindow::showNetworkInfo() {
    NetworkInfoDialog info(state(), this);
    info.exec();
}

void MainWindow::pageChanged() {
    setupApply_->pageChanged();
    focusPageContent();
}

void MainWindow::setupValueChanged() { setupApply_->valueChanged(); }

}  // namespace quorlan
