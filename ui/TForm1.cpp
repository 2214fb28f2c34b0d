/*
 * Builds the main window and ties its widgets to the window-free core. Construction makes the
 * pages, grid, menus and core in that order, then runs the start-up; from then on the slots mostly
 * pass widget events to the core objects. Core and widgets share state_, grid_ and timers_, which
 * the window owns. FormClose stops the core, and the destructor then takes it apart before the
 * widgets go.
 */
#include "ui/TForm1.h"

#include <QCloseEvent>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>
#include <system_error>

#include "app/Layout.h"
#include "app/SetupApply.h"
#include "app/Startup.h"
#include "monitor/EchoProbe.h"
#include "monitor/MonitorCycle.h"
#include "platform/IcmpEchoService.h"
#include "platform/PosixNetworkServices.h"
#include "platform/qt/QtEventLoop.h"
#include "ui/HelpWindow.h"
#include "ui/LogMemo.h"
#include "ui/ProgramIcon.h"
#include "ui/QtWindowShell.h"
#include "ui/SetupPage.h"
#include "ui/SiteGridModel.h"
#include "ui/StatusBar.h"
#include "ui/TAboutBox.h"
#include "ui/TForm1Commands.h"
#include "ui/TSockInfo.h"

namespace quorlan {

namespace {

constexpr int kDesignWidth = 435;
constexpr int kDesignHeight = 300;
constexpr int kRowHeight = 24;

// The error_code overload reports a failure instead of throwing, so a current folder that cannot
// be read, for instance a deleted one, gives an empty string.
std::string currentFolderOrEmpty() {
    std::error_code ec;
    const auto folder = std::filesystem::current_path(ec);
    return ec ? std::string() : folder.string();
}

}  // namespace

// The order of the members matters: echo is built on loop and net on echo, and they are destroyed
// in reverse.
struct TForm1::OwnedServices {
    QtEventLoop loop;
    IcmpEchoService echo{loop};
    PosixNetworkServices net{echo};
    std::string currentFolder = currentFolderOrEmpty();
};

TForm1::TForm1(QString helpFile) : TForm1(std::make_unique<OwnedServices>(), std::move(helpFile)) {}

// The delegated constructor works on references into *owned, which the parameter keeps alive until
// the body stores it. owned_ is the first data member declared after the widgets' pointers, so the
// services outlast the timers and core objects that use them.
TForm1::TForm1(std::unique_ptr<OwnedServices> owned, QString helpFile)
    : TForm1(Services{owned->loop, owned->echo, owned->net, owned->currentFolder, std::move(helpFile)}) {
    owned_ = std::move(owned);
}

TForm1::TForm1(const Services& services, QWidget* parent)
    : QMainWindow(parent), loop_(&services.loop), helpFile_(services.helpFile), timers_(services.loop) {
    setObjectName("Form1");
    setWindowTitle(QStringLiteral("Quorlan"));
    setWindowIcon(programIcon());
    // The layout's pixel figures were made for an 8-point font; larger desktop fonts
    // would not fit the status panels' share of the window.
    QFont designFont = font();
    designFont.setPointSize(8);
    setFont(designFont);
    // A hidden widget gets its resize event only when shown, so FormResize does not run here,
    // before the widgets it touches exist.
    resize(kDesignWidth, kDesignHeight);

    buildPages();
    buildGrid();
    buildMenus();
    buildCore(services);
    FormCreate();
}

TForm1::~TForm1() {
    // Does nothing if closeEvent already ran it. It needs cycle_, commands_ and startup_ alive, so
    // it comes before the resets, which undo buildCore in reverse.
    FormClose();
    // The core goes before the widgets it draws on.
    commands_.reset();
    setupApply_.reset();
    startup_.reset();
    cycle_.reset();
    probe_.reset();
    // The model has no parent to delete it, and it refers to grid_, so it must go while that
    // member still exists.
    delete gridModel_;
    gridModel_ = nullptr;
}

WindowShell& TForm1::shell() { return *shell_; }

HelpWindow* TForm1::helpWindow() const { return helpWindow_; }

void TForm1::buildPages() {
    statbar = new StatusBar(this);
    setStatusBar(statbar);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    setCentralWidget(PageControl1);

    TabSheet1 = new QWidget;
    TabSheet1->setObjectName("TabSheet1");
    auto* monitorLayout = new QVBoxLayout(TabSheet1);
    GroupBox1 = new QGroupBox(QStringLiteral("WAN Grid"), TabSheet1);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->installEventFilter(this);
    monitorLayout->setContentsMargins(0, 0, 0, 0);
    monitorLayout->addWidget(GroupBox1);

    TabSheet2 = new QWidget;
    TabSheet2->setObjectName("TabSheet2");
    setupPage = new SetupPage(TabSheet2);
    auto* setupLayout = new QVBoxLayout(TabSheet2);
    setupLayout->setContentsMargins(0, 0, 0, 0);
    setupLayout->addWidget(setupPage);
    connect(setupPage, &SetupPage::upDownClicked, this, &TForm1::UpDown2Click);

    TabSheet3 = new QWidget;
    TabSheet3->setObjectName("TabSheet3");
    memo = new LogMemo(TabSheet3);
    auto* logLayout = new QVBoxLayout(TabSheet3);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logLayout->addWidget(memo);

    TabSheet4 = new QWidget;
    TabSheet4->setObjectName("TabSheet4");
    auto* pingLayout = new QVBoxLayout(TabSheet4);
    pingLayout->setContentsMargins(0, 0, 0, 0);

    PageControl1->addTab(TabSheet1, QStringLiteral("Monitor"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Setup"));
    PageControl1->addTab(TabSheet3, QStringLiteral("Log"));
    PageControl1->addTab(TabSheet4, QStringLiteral("Ping"));
    // Connected after the tabs are added: the first addTab already emits currentChanged, and the
    // handler would then use setupApply_ while it is still null.
    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm1::PageControl1Change);
}

void TForm1::buildGrid() {
    gridModel_ = new SiteGridModel(grid_);
    sg = new QTableView(GroupBox1);
    sg->setObjectName("sg");
    sg->setModel(gridModel_);
    auto* layout = new QVBoxLayout(GroupBox1);
    layout->addWidget(sg);

    sg->setShowGrid(true);
    sg->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sg->setSelectionMode(QAbstractItemView::ContiguousSelection);
    sg->setSelectionBehavior(QAbstractItemView::SelectItems);
    // No sideways scrolling is offered; FormResize derives the column widths from the group box's
    // width instead.
    sg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sg->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    sg->setWordWrap(false);
    sg->verticalHeader()->hide();
    sg->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    sg->verticalHeader()->setDefaultSectionSize(kRowHeight);
    sg->verticalHeader()->setMinimumSectionSize(kRowHeight);
    QHeaderView* header = sg->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setFixedHeight(kRowHeight);
    // The signal can tell only of changes after the connection, so the present state is set by
    // hand.
    header->setVisible(gridModel_->headerShown());
    connect(gridModel_, &SiteGridModel::headerShownChanged, header, &QHeaderView::setVisible);
}

// The order follows the dependencies: the cycle takes the shell and the probe, and TForm1Commands
// comes last because its constructor uses the cycle, the shell and the menu actions. The callbacks
// capture the window and look cycle_ up when called, so it must exist whenever they run.
void TForm1::buildCore(const Services& services) {
    shell_ = std::make_unique<QtWindowShell>(*this, *PageControl1);
    probe_ = std::make_unique<EchoProbe>(services.echo, state_);
    cycle_ = std::make_unique<MonitorCycle>(
        MonitorDeps{state_, grid_, timers_, *statbar, *memo, *shell_, *probe_, services.loop});
    startup_ = std::make_unique<Startup>(StartupDeps{state_, grid_, timers_, *statbar, *shell_, *setupPage,
                                                     services.net, services.echo, services.currentFolder,
                                                     services.wallClock, [this] { cycle_->resume(); }});
    setupApply_ = std::make_unique<SetupApply>(SetupApplyDeps{state_, *setupPage, timers_, *shell_,
                                                              [this] { cycle_->stop(); },
                                                              [this] { cycle_->resume(); }});
    commands_ = std::make_unique<TForm1Commands>(*this, services.echo);
}

void TForm1::FormCreate() {
    // A start-up that fails part-way still leaves a window the user can work with.
    try {
        startup_->FormCreate();
    } catch (const std::exception& e) {
        shell_->showMessage(e.what(), "Quorlan");
    }
}

// Reached from closeEvent and again from the destructor; closed_ makes the second call harmless.
void TForm1::FormClose() {
    if (closed_) return;
    closed_ = true;
    // Exchanges in flight write into the reply buffers: they go first.
    cycle_->shutdown();
    commands_->shutdown();
    startup_->FormClose();
    // Nothing may tick into a closed window while the event loop winds down.
    for (auto* t : {&timers_.Timer1, &timers_.Timer2, &timers_.Timer3, &timers_.Timer4}) (*t)->setEnabled(false);
}

// Columns follow the group box's width and the panels the window's, so it runs for a resize of
// either.
void TForm1::FormResize() {
    const auto columns = gridColumnWidths(GroupBox1->width());
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) sg->setColumnWidth(c, columns[static_cast<std::size_t>(c)]);
    statbar->setPanelWidths(statusPanelWidths(width()));
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // The group box follows the window through the layouts, after the window's own
    // resize event: its new width is known only here.
    if (watched == GroupBox1 && event->type() == QEvent::Resize) FormResize();
    // Passing the event on, rather than returning true, lets the group box still handle its own
    // resize.
    return QMainWindow::eventFilter(watched, event);
}

// Centres the window on its first show only, so a window hidden and shown again stays where the
// user put it.
void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (centred_) return;
    centred_ = true;
    if (const QScreen* s = screen()) {
        // The frame is counted in, as move() places the frame's corner. On a free area of 1920 by
        // 1080 at (0, 0), a frame of 435 by 330 goes to (742, 375).
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose();
    if (helpWindow_) helpWindow_->close();
    event->accept();
}

// close() sends a close event, so leaving by the menu also passes through closeEvent and
// FormClose.
void TForm1::Exit2Click() { close(); }

void TForm1::Help1Click() {
    // Made on first use and kept for later calls. The QPointer turns null if the window is
    // deleted, and a new one is then made.
    if (!helpWindow_) helpWindow_ = new HelpWindow(this);
    QString why;
    if (!helpWindow_->showContents(helpFile_, &why)) {
        shell_->showMessage("The help file " + helpFile_.toStdString() + " cannot be shown: " + why.toStdString() + ".",
                            "Quorlan Help");
        return;
    }
    helpWindow_->show();
    // A help window already open may lie behind others; show() alone would not bring it forward.
    helpWindow_->raise();
    helpWindow_->activateWindow();
}

void TForm1::AboutQuorlan1Click() {
    TAboutBox box(this);
    // exec() runs an event loop of its own, so Qt timers are still served while the box is open.
    box.exec();
}

void TForm1::Winsock1Click() {
    TSockInfo info(state_, this);
    info.exec();
}

// The signal also carries the new tab's index; Qt drops it because this slot takes no argument.
void TForm1::PageControl1Change() { setupApply_->PageControl1Change(); }

void TForm1::UpDown2Click() { setupApply_->UpDown2Click(); }

}  // namespace quorlan
