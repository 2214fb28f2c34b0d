#pragma once

#include <QAbstractTableModel>

#include <functional>
#include <string>

#include "sites/SiteGrid.h"

namespace quorlan {

// The Qt view's window onto the site grid. Once row 0 is the grid's fixed row it is
// shown as the horizontal header and the model's rows are the site rows; before that,
// row 0 is an ordinary row like the others.
class SiteGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SiteGridModel(SiteGrid& grid, QObject* parent = nullptr);
    ~SiteGridModel() override;

    bool headerShown() const { return grid_.fixedRows() >= 1; }

    // Why a site's last echo failed, in words; empty when nothing failed. The Status
    // cell's tooltip shows it, the cell's text stays as the monitor wrote it.
    using FailureEvidence = std::function<std::string(const std::string& address, const std::string& location)>;
    void setFailureEvidence(FailureEvidence evidence) { evidence_ = std::move(evidence); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void headerShownChanged(bool shown);

private:
    void gridChanged(int column, int row);
    int fixedRows() const { return headerShown() ? 1 : 0; }

    QVariant statusTooltip(int gridRow) const;

    SiteGrid& grid_;
    bool lastHeaderShown_;
    FailureEvidence evidence_;
};

}  // namespace quorlan
