// The proxy list as a table for the list page: row i is record i of the process-wide list. The
// rows are not copies: each cell reads its record when the view asks for it, so a list of any
// length opens at once and the view pays only for the rows it shows. A row's tooltip tells what
// live health noted of its proxy (failures in a row and the last reason), which no column has.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <vector>

#include "shell/status_discs.h"
#include "state/proxy_health.h"

class ProxyTableModel : public QAbstractTableModel {
public:
    enum Column { kStatus, kHost, kPort, kIpText, kPing, kWorking, kAnonymous, kTransfers, kColumnCount };

    explicit ProxyTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Rows again for the list as it is now: as many as it holds records, none of them read yet.
    void Refill();
    // Repaints the status discs of `rows` (their records changed in place).
    void DiscsChanged(const std::vector<int32_t>& rows);

    // The highest row whose record a cell has read since the last Refill, -1 when none: the view
    // asks only for the rows it shows, whatever the list's length.
    int HighestRowRead() const { return highestRowRead_; }

private:
    int rows_ = 0;
    StatusDiscs discs_;
    mutable int highestRowRead_ = -1;
};

// A column's heading and its share of the view's width in 69ths; the shares add up to 64, and
// the rest stays empty at the right.
struct ProxyColumn {
    const char* heading;
    int share;
};
inline constexpr int kColumnShareWhole = 69;
extern const ProxyColumn kProxyColumns[ProxyTableModel::kColumnCount];

// A row's tooltip: empty for a proxy without failures noted.
QString HealthTip(const HealthNote& note);
