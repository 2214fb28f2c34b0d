#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPointer>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

#include <set>

#include "app/MonitorSession.h"
#include "planned/HoldRows.h"
#include "planned/HoldText.h"
#include "runtime/Runtime.h"
#include "ui/HoldDialog.h"
#include "ui/MainWindow.h"
#include "ui/SilencesDialog.h"
#include "ui/SiteGridModel.h"
#include "ui/SiteGridSorter.h"
#include "ui/SiteGroupModel.h"
#include "ui/TrayIcon.h"
#include "ui/qt/QtWindowShell.h"

namespace quorlan {

namespace {

// What Data > Silences... lists beyond what is in effect: maintenance of the coming week.
constexpr std::int64_t kPlannedHorizon = 7 * 86400;

std::int64_t nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

}  // namespace

// Silences and acknowledgements: the grid's context menu, the tray's Silence all, Data >
// Silences..., and the held rows' marks, tooltips and count.
void MainWindow::buildHolds() {
    gridModel_->setHoldNote([this](const Site& site) {
        const auto hold = session().planned().holdOn(site.key);
        return hold ? holdNote(*hold, nowSeconds()) : std::string();
    });
    // Holds start and end with time, and arrive from other programs on the history file.
    holdsTimer_ = new QTimer(this);
    holdsTimer_->setObjectName("holdsTimer");
    holdsTimer_->setInterval(1000);
    connect(holdsTimer_, &QTimer::timeout, this, &MainWindow::refreshHolds);
    holdsTimer_->start();

    siteContextMenu_ = new QMenu(this);
    siteContextMenu_->setObjectName("siteContextMenu");
    silenceAction_ = siteContextMenu_->addAction(QStringLiteral("&Silence..."));
    silenceAction_->setObjectName("silenceAction");
    acknowledgeAction_ = siteContextMenu_->addAction(QStringLiteral("&Acknowledge..."));
    acknowledgeAction_->setObjectName("acknowledgeAction");
    connect(silenceAction_, &QAction::triggered, this, &MainWindow::silenceChosen);
    connect(acknowledgeAction_, &QAction::triggered, this, &MainWindow::acknowledgeChosen);
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(siteTable_), static_cast<QAbstractItemView*>(siteGroupTree_)}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) { showSiteMenu(view, at); });
    }
    connect(tray_, &TrayIcon::silenceAllRequested, this, &MainWindow::silenceAllForAnHour);
    connect(silencesAction_, &QAction::triggered, this, &MainWindow::showSilences);
    // Made or ended here or by another program on the history file: shown at once.
    QPointer<MainWindow> self(this);
    runtime_->silences().onChange([self] {
        if (self) self->refreshHolds();
    });
}

void MainWindow::refreshHolds() {
    const std::int64_t now = nowSeconds();
    // A look at every row costs a lookup a row: none while nothing holds and nothing did.
    if (gridModel_->heldCount() > 0 || !runtime_->silences().holds(now, 0).empty()) gridModel_->refreshHolds();
    if (silencesDialog_ && silencesDialog_->isVisible())
        silencesDialog_->showHolds(runtime_->silences().holds(now, kPlannedHorizon), now);
}

// The rows the menu is for: the one right-clicked joins the selection unless it is in it.
void MainWindow::showSiteMenu(QAbstractItemView* view, const QPoint& at) {
    const QModelIndex clicked = view->indexAt(at);
    if (clicked.isValid() && !view->selectionModel()->isSelected(clicked))
        view->selectionModel()->select(clicked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const ChosenSites chosen = chosenSites();
    silenceAction_->setEnabled(!chosen.scope.empty());
    acknowledgeAction_->setEnabled(!chosen.troubled.empty());
    siteContextMenu_->popup(view->viewport()->mapToGlobal(at));
}

MainWindow::ChosenSites MainWindow::chosenSites() const {
    std::set<int> rows;  // of the grid's model
    std::vector<std::string> groups;
    if (groupedView_->isEnabled() && groupedView_->isChecked()) {
        for (const QModelIndex& i : siteGroupTree_->selectionModel()->selectedIndexes()) {
            if (const int row = siteGroups_->gridModelRow(i); row >= 0) {
                rows.insert(row);
                continue;
            }
            const std::string group = siteGroups_->groupName(i);
            if (group != SiteGroupModel::NoGroupName) {
                if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
            }
            // A header stands for its sites too: those of no group are silenced one by one, and
            // only sites are acknowledged.
            for (int r = 0; r < siteGroups_->rowCount(i); ++r) rows.insert(siteGroups_->gridModelRow(siteGroups_->index(r, 0, i)));
        }
    } else {
        for (const QModelIndex& i : siteTable_->selectionModel()->selectedIndexes())
            rows.insert(gridSorter_->mapToSource(i).row());
    }
    ChosenSites chosen;
    std::vector<std::string> addresses;
    for (int row : rows) {
        if (row < 0 || row >= gridModel_->rowCount()) continue;
        const Site& site = gridModel_->site(row);
        const bool inGroup = !groups.empty() && [&] {
            const SiteContext* c = runtime_->session().rules().contextOf(site.key.address, site.key.location);
            return c && std::find(groups.begin(), groups.end(), c->group) != groups.end();
        }();
        if (!inGroup) addresses.push_back(site.key.address);
        if (site.status == SiteStatus::Down || gridModel_->degraded(row)) chosen.troubled.push_back(site.key);
    }
    chosen.scope = sitesScope(addresses);
    for (const std::string& g : groups) {
        chosen.scope.push_back(groupSelector(g));
    }
    return chosen;
}

void MainWindow::silenceChosen() {
    const ChosenSites chosen = chosenSites();
    if (chosen.scope.empty()) return;
    openHoldDialog(new HoldDialog(HoldKind::Silence, chosen.scope, nowSeconds(), this), {});
}

void MainWindow::acknowledgeChosen() {
    const ChosenSites chosen = chosenSites();
    if (chosen.troubled.empty()) return;
    std::vector<std::string> addresses;
    for (const SiteKey& k : chosen.troubled) addresses.push_back(k.address);
    openHoldDialog(new HoldDialog(HoldKind::Ack, sitesScope(addresses), nowSeconds(), this), chosen.troubled);
}

// Window-modal, without a loop of its own: the monitor goes on while the user types.
void MainWindow::openHoldDialog(HoldDialog* dialog, std::vector<SiteKey> acknowledged) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog, acknowledged] {
        const Hold hold = dialog->hold();
        if (hold.kind == HoldKind::Silence)
            keepSilence(hold);
        else
            for (const SiteKey& site : acknowledged) keepAcknowledgement(site, hold);
    });
    dialog->open();
}

void MainWindow::silenceAllForAnHour() {
    const std::int64_t now = nowSeconds();
    Hold hold{HoldKind::Silence, 0, {everySite()}, now, silenceEnd(SilenceLength::OneHour, now),
              "silenced from the tray", loginName().toStdString(), ""};
    keepSilence(hold);
}

void MainWindow::showSilences() {
    if (!silencesDialog_) {
        silencesDialog_ = new SilencesDialog(this);
        connect(silencesDialog_, &SilencesDialog::endRequested, this, &MainWindow::endHoldEarly);
    }
    silencesDialog_->showProblem({});
    silencesDialog_->show();
    silencesDialog_->raise();
    refreshHolds();
}

// A write's failure, in the history file's own sentence; the window goes on.
void MainWindow::tellHoldProblem(const std::string& problem) {
    if (problem.empty() || closed_) return;
    if (silencesDialog_ && silencesDialog_->isVisible()) silencesDialog_->showProblem(QString::fromStdString(problem));
    shell_->showMessage(problem, "Quorlan");
}

}  // namespace quorlan

namespace quorlan {

// The history file's silences keep them; the answer comes back on the loop, when the window
// may be gone.
void MainWindow::keepSilence(const Hold& hold) {
    QPointer<MainWindow> self(this);
    runtime_->silences().add(hold, [self](std::int64_t, std::string problem) {
        if (!self) return;
        self->tellHoldProblem(problem);
        self->refreshHolds();
    });
}

void MainWindow::keepAcknowledgement(const SiteKey& site, const Hold& hold) {
    QPointer<MainWindow> self(this);
    runtime_->silences().acknowledge(site, hold.reason, hold.author, [self](std::string problem) {
        if (!self) return;
        self->tellHoldProblem(problem);
        self->refreshHolds();
    });
}

void MainWindow::endHoldEarly(const Hold& hold) {
    QPointer<MainWindow> self(this);
    runtime_->silences().end(hold.id, [self](std::string problem) {
        if (!self) return;
        self->tellHoldProblem(problem);
        self->refreshHolds();
    });
}

}  // namespace quorlan
