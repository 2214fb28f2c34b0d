#include <QDesktopServices>
#include <QTabWidget>
#include <QUrl>
#include <QTableView>
#include <QVBoxLayout>

#include <chrono>

#include "app/MonitorSession.h"
#include "app/SiteHistory.h"
#include "history/ExportRun.h"
#include "settings/RulesFile.h"
#include "causes/ParentText.h"
#include "ui/ExportDialog.h"
#include "ui/ReportDialog.h"
#include "ui/HistoryPage.h"
#include "ui/MainWindow.h"
#include "ui/qt/QtFileDialogs.h"
#include "ui/qt/QtWindowShell.h"
#include "ui/SiteGridModel.h"
#include "ui/SiteGridSorter.h"
#include "monitor/MonitorCycle.h"

namespace quorlan {

namespace {

// Each listed site's group and thresholds as the rules in force give them: a copy the
// report's thread reads while the rules go on changing on the window's.
SiteContextReads reportContextNow(const SiteRules& rules, const SiteGrid& grid) {
    auto sites = std::make_shared<std::map<SiteKey, std::pair<std::string, DegradedAbove>>>();
    for (const SiteEntry& e : listedSites(grid)) {
        const SiteContext* c = rules.contextOf(e.address, e.location);
        const SiteSettings s = rules.settingsOf(e.address, e.location);
        (*sites)[{e.address, e.location}] = {c ? c->group : std::string(), {s.lossWarn, s.rttWarn}};
    }
    // A site the list no longer has is judged by trov.ini's thresholds.
    const SiteSettings ini = rules.settingsOf({}, {});
    SiteContextReads context;
    context.groupOf = [sites](const SiteKey& site) {
        const auto it = sites->find(site);
        return it == sites->end() ? std::string() : it->second.first;
    };
    context.degradedOf = [sites, ini = DegradedAbove{ini.lossWarn, ini.rttWarn}](const SiteKey& site) {
        const auto it = sites->find(site);
        return it == sites->end() ? ini : it->second.second;
    };
    return context;
}

}  // namespace

void MainWindow::buildHistory() {
    // The session made the history before start-up, so that no echo goes unrecorded while
    // a start-up message is open.
    SiteHistory& history = session().history();
    // Samples are stamped with the system clock, so the plot's spans end on it.
    historyView_ = new HistoryPage(history, [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    });
    historyView_->setObjectName("historyView");
    historyPage_->layout()->addWidget(historyView_);
    // Exports read the file through a connection of their own, so the store's writer
    // never waits for one.
    historyExporter_ = std::make_unique<FileHistoryExporter>(history.store().path());
    exportOptions_ = std::make_unique<QtExportOptions>(this);
    exportFileDialog_ = std::make_unique<QtFileDialog>(QtFileDialog::Kind::Save, this);
    historyView_->enableExport({*historyExporter_, *exportOptions_, *exportFileDialog_, shell(),
                                [&history] { return history.store().onDisk(); }});
    reportWriter_ = std::make_unique<FileReportWriter>(history.store().path());
    reportOptions_ = std::make_unique<QtReportOptions>(this);
    reportFileDialog_ = std::make_unique<QtFileDialog>(QtFileDialog::Kind::Save, this);
    historyView_->enableReport({*reportWriter_, *reportOptions_, *reportFileDialog_, shell(),
                                [this] { return session().rules().groups(); },
                                [this] { return reportContextNow(session().rules(), session().grid()); },
                                [](const std::string& path) {
                                    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
                                },
                                QUORLAN_VERSION});

    gridModel_->setFailureEvidence([this, &history](const std::string& address, const std::string& location) {
        if (std::string behind = session().behind().evidenceOf({address, location}); !behind.empty()) return behind;
        return history.lastFailure({address, location});
    });
    gridModel_->setAddressNote([this](const std::string& address) { return session().addresses().describe(address); });
    // A degraded site's row is tinted and marked; the cycle's rule says which and why.
    gridModel_->setDegradedReason([this](const std::string& address, const std::string& location) {
        return cycle().degradedReason({address, location});
    });
    gridModel_->setParentNote([this](const std::string& address, const std::string& location) {
        const auto parent = session().parents().parentOf({address, location});
        return parent ? behindText(*parent) : std::string();
    });
    connect(siteTable_, &QTableView::doubleClicked, this, &MainWindow::openHistoryOf);
}

void MainWindow::openHistoryOf(const QModelIndex& viewIndex) {
    const int row = gridModel_->gridRow(gridSorter_->mapToSource(viewIndex).row());
    showHistoryOf({grid().cell(SiteGrid::Address, row), grid().cell(SiteGrid::Location, row)});
}

void MainWindow::showHistoryOf(const SiteKey& site) {
    pages_->setCurrentWidget(historyPage_);
    historyView_->showSite(site);
}

}  // namespace quorlan
