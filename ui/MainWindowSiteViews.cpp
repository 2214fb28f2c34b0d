#include <QKeySequence>
#include <QLineEdit>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QGroupBox>

#include "app/MonitorSession.h"
#include "rules/SiteRules.h"
#include "ui/MainWindow.h"
#include "ui/SiteGridModel.h"
#include "ui/SiteGridSorter.h"

namespace quorlan {

void MainWindow::buildFilter() {
    siteFilter_ = new QLineEdit(siteGridBox_);
    siteFilter_->setObjectName("siteFilter");
    siteFilter_->setPlaceholderText(QStringLiteral("Filter by address, location, group, tag or status (Ctrl+F)"));
    siteFilter_->setClearButtonEnabled(true);
    static_cast<QVBoxLayout*>(siteGridBox_->layout())->insertWidget(0, siteFilter_);
    connect(siteFilter_, &QLineEdit::textChanged, gridSorter_, &SiteGridSorter::setFilterText);
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &MainWindow::focusFilter);
    auto* clear = new QShortcut(QKeySequence(Qt::Key_Escape), siteFilter_);
    clear->setContext(Qt::WidgetShortcut);
    connect(clear, &QShortcut::activated, siteFilter_, &QLineEdit::clear);

    // A row is found by its group and tags too, as the rules in force give them.
    gridSorter_->setRowTerms([this](int modelRow) {
        std::vector<std::string> terms;
        const SiteContext* context =
            session().rules().contextOf(gridModel_->cellText(SiteGrid::Address, modelRow), gridModel_->cellText(SiteGrid::Location, modelRow));
        if (!context) return terms;
        if (!context->group.empty()) terms.push_back(context->group);
        terms.insert(terms.end(), context->tags.begin(), context->tags.end());
        return terms;
    });
    rulesSubscription_ = session().rules().subscribe([this] { gridSorter_->setRowTerms(gridSorter_->rowTerms()); });
}

void MainWindow::focusFilter() {
    pages_->setCurrentWidget(monitorPage_);
    siteFilter_->setFocus(Qt::ShortcutFocusReason);
    siteFilter_->selectAll();
}

}  // namespace quorlan
