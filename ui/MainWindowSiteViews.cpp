/*
 * Adds a filter line and a grouped tree to the site grid's box, next to the flat table. Tree and
 * table both show the rows of gridSorter_, so a filter or a sort applies to both, and showSiteView
 * decides which of the two is visible. A change of the rules refreshes the filter's terms and
 * regroups the rows through regroupSites. buildGroupedView must run after buildFilter, whose check
 * box it uses, and before the rules change, because regroupSites needs siteGroups_.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLineEdit>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "app/MonitorSession.h"
#include "rules/SiteRules.h"
#include "ui/MainWindow.h"
#include "ui/SiteGridModel.h"
#include "ui/SiteGridSorter.h"
#include "ui/SiteGroupModel.h"
#include "ui/WholeTextToolTips.h"

namespace quorlan {

void MainWindow::buildFilter() {
    siteFilter_ = new QLineEdit(siteGridBox_);
    siteFilter_->setObjectName("siteFilter");
    siteFilter_->setPlaceholderText(QStringLiteral("Filter by address, location, group, tag or status (Ctrl+F)"));
    siteFilter_->setClearButtonEnabled(true);
    groupedView_ = new QCheckBox(QStringLiteral("&Grouped"), siteGridBox_);
    groupedView_->setObjectName("groupedView");
    groupedView_->setToolTip(QStringLiteral("A header row per group of the rules file, with its counts"));
    auto* row = new QHBoxLayout;
    row->addWidget(siteFilter_, 1);
    row->addWidget(groupedView_);
    // The cast is unchecked: the box's layout has to be a QVBoxLayout. Index 0 puts the filter
    // above what the box already holds.
    static_cast<QVBoxLayout*>(siteGridBox_->layout())->insertLayout(0, row);
    connect(siteFilter_, &QLineEdit::textChanged, gridSorter_, &SiteGridSorter::setFilterText);
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &MainWindow::focusFilter);
    auto* clear = new QShortcut(QKeySequence(Qt::Key_Escape), siteFilter_);
    // Escape clears the filter only while the line itself has the focus; elsewhere the key keeps
    // its other uses.
    clear->setContext(Qt::WidgetShortcut);
    connect(clear, &QShortcut::activated, siteFilter_, &QLineEdit::clear);

    // A row is found by its group and tags too, as the rules in force give them.
    gridSorter_->setRowTerms([this](int modelRow) {
        std::vector<std::string> terms;
        // The rules are looked up by address and location at each call. A row with group Core and
        // tags dns and edge gives three terms; a row without a context gives none, and an empty
        // group is left out.
        const SiteContext* context =
            session().rules().contextOf(gridModel_->cellText(SiteGrid::Address, modelRow), gridModel_->cellText(SiteGrid::Location, modelRow));
        if (!context) return terms;
        if (!context->group.empty()) terms.push_back(context->group);
        terms.insert(terms.end(), context->tags.begin(), context->tags.end());
        return terms;
    });
    // The terms function needs no change, as it reads the current rules itself; it is handed over
    // again because its answers may now differ.
    rulesSubscription_ = session().rules().subscribe([this] {
        gridSorter_->setRowTerms(gridSorter_->rowTerms());
        regroupSites();
    });
}

void MainWindow::buildGroupedView() {
    siteGroups_ = new SiteGroupModel(*gridSorter_, *gridModel_, gridModel_);
    siteGroupTree_ = new QTreeView(siteGridBox_);
    siteGroupTree_->setObjectName("siteGroupTree");
    siteGroupTree_->setModel(siteGroups_);
    siteGroupTree_->setItemDelegate(new WholeTextToolTips(siteGroupTree_));
    siteGroupTree_->setUniformRowHeights(true);
    siteGroupTree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    siteGroupTree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    siteGroupTree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont bold = siteGroupTree_->font();
    bold.setBold(true);
    siteGroups_->setHeaderFont(bold);
    QHeaderView* header = siteGroupTree_->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSortIndicatorShown(true);
    header->setSortIndicatorClearable(true);
    // Column -1 means no sort. It has to be set before sorting is enabled, because enabling it
    // sorts at once by the column the indicator shows.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    siteGroupTree_->setSortingEnabled(true);
    // Either view's sort is the other's too: they show the one sorter.
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder order) {
        // The two headers set each other without looping: setSortIndicator emits nothing when
        // column and order are already the ones asked for, so the echo from the other header ends
        // there.
        siteTable_->horizontalHeader()->setSortIndicator(column, order);
    });
    connect(siteTable_->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) { siteGroupTree_->header()->setSortIndicator(column, order); });
    static_cast<QVBoxLayout*>(siteGridBox_->layout())->addWidget(siteGroupTree_);
    siteGroupTree_->hide();

    // Header rows span the row; what the user folded stays folded through every change.
    const auto dressGroups = [this] {
        // A model reset makes the tree forget spans and expansion, so both are put back from here.
        // Folding is kept by group name, not row, and so survives a new order of groups; a name
        // not in collapsedGroups_ is opened, as a new group's is.
        for (int r = 0; r < siteGroups_->rowCount(); ++r) {
            if (!siteGroupTree_->isFirstColumnSpanned(r, {})) siteGroupTree_->setFirstColumnSpanned(r, {}, true);
            const QModelIndex group = siteGroups_->index(r, 0);
            const bool open = !collapsedGroups_.contains(QString::fromStdString(siteGroups_->groupName(group)));
            if (siteGroupTree_->isExpanded(group) != open) siteGroupTree_->setExpanded(group, open);
        }
    };
    connect(siteGroups_, &QAbstractItemModel::modelReset, this, dressGroups);
    connect(siteGroups_, &QAbstractItemModel::layoutChanged, this, dressGroups);
    connect(siteGroupTree_, &QTreeView::collapsed, this,
            [this](const QModelIndex& i) { collapsedGroups_.insert(QString::fromStdString(siteGroups_->groupName(i))); });
    connect(siteGroupTree_, &QTreeView::expanded, this,
            [this](const QModelIndex& i) { collapsedGroups_.remove(QString::fromStdString(siteGroups_->groupName(i))); });
    connect(siteGroupTree_, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        const int row = siteGroups_->gridModelRow(i);
        // A negative row has no site behind it and opens nothing. The history is asked for with an
        // index of the sorter, hence the mapping from the grid model's row.
        if (row >= 0) openHistoryOf(gridSorter_->mapFromSource(gridModel_->index(row, i.column())));
    });
    connect(groupedView_, &QCheckBox::toggled, this, [this] { showSiteView(); });
    // Grouped is the default. Checking the box already runs showSiteView through toggled;
    // regroupSites runs it again once it knows whether there are groups.
    groupedView_->setChecked(true);
    regroupSites();
}

// The rules' groups, and each row's among them; the toggle only when there are groups.
void MainWindow::regroupSites() {
    std::vector<std::string> names = session().rules().groups();
    const auto groupOf = [this, names](int modelRow) {
        const SiteContext* context =
            session().rules().contextOf(gridModel_->cellText(SiteGrid::Address, modelRow), gridModel_->cellText(SiteGrid::Location, modelRow));
        // -1 stands for no group: no context, an empty name, or a name not in the list. With the
        // groups Core and Branch, a Branch row gets 1.
        if (!context || context->group.empty()) return -1;
        const auto at = std::find(names.begin(), names.end(), context->group);
        return at == names.end() ? -1 : static_cast<int>(at - names.begin());
    };
    // names must be read before the next line moves it away; groupOf holds a copy of its own.
    groupedView_->setEnabled(!names.empty());
    siteGroups_->setGroups(std::move(names), groupOf);
    showSiteView();
}

// Without groups the check box is disabled but keeps its tick, so the tree comes back by itself
// when the rules have groups again. The widths are matched before the tree is shown.
void MainWindow::showSiteView() {
    const bool grouped = groupedView_->isEnabled() && groupedView_->isChecked();
    if (grouped) matchGroupColumns();
    siteGroupTree_->setVisible(grouped);
    siteTable_->setVisible(!grouped);
}

// Copies one way, from the table to the tree, column by column under the same numbers; a width set
// in the tree's own header is overwritten by the next call.
void MainWindow::matchGroupColumns() {
    if (!siteGroupTree_) return;  // a resize during construction
    for (int c = 0; c < SiteGrid::ColumnCount; ++c) siteGroupTree_->setColumnWidth(c, siteTable_->columnWidth(c));
}

void MainWindow::focusFilter() {
    // The page comes first, as a line on a hidden page could not take the keyboard focus.
    // Selecting the old text lets typing replace it.
    pages_->setCurrentWidget(monitorPage_);
    siteFilter_->setFocus(Qt::ShortcutFocusReason);
    siteFilter_->selectAll();
}

}  // namespace quorlan
