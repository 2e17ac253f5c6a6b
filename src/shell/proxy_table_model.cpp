// The proxy list as a table.
#include "shell/proxy_table_model.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "state/proxy_health.h"
#include "state/proxy_kinds.h"
#include "state/proxy_list.h"

const ProxyColumn kProxyColumns[ProxyTableModel::kColumnCount] = {
    {"*", 3},    {"host name", 22}, {"port", 5}, {"IP address", 13},
    {"ping", 6}, {"working", 5},    {"anon", 5}, {"xfers", 5},
};

namespace {

QString FieldText(const char* field, std::size_t size) {
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, size)));
}

QString YesNo(uint8_t flag) {
    return flag ? QStringLiteral("yes") : QStringLiteral("no");
}

}  // namespace

QString HealthTip(const HealthNote& note) {
    if (note.health.demoted) {
        return QString(
                   "Marked not working after %1 failures in a row, the last: %2. A re-check or a test "
                   "brings it back once it works.")
            .arg(note.health.failures)
            .arg(QString::fromStdString(note.reason));
    }
    if (note.health.failures > 0) {
        return QString("%1 %2 in a row, the last: %3")
            .arg(note.health.failures)
            .arg(note.health.failures == 1 ? "failure" : "failures")
            .arg(QString::fromStdString(note.reason));
    }
    return {};
}

ProxyTableModel::ProxyTableModel(QObject* parent) : QAbstractTableModel(parent) {
    Refill();
}

int ProxyTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int ProxyTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant ProxyTableModel::data(const QModelIndex& index, int role) const {
    const bool wanted = role == Qt::ToolTipRole ||
                        (index.column() == kStatus ? role == Qt::DecorationRole : role == Qt::DisplayRole);
    if (!index.isValid() || !wanted) {
        return {};
    }
    const int row = index.row();
    ProxyRecord record;
    {
        // A whole-record copy under the lock: the relay and a running test write fields in place.
        // A reading lock: the page paints cell by cell, and must not make the relay rebuild what
        // it derives from the list at every paint.
        ProxyReadLock lock;
        if (row >= ProxyList::Count()) {
            return {};
        }
        record = ProxyList::Records()[row];
    }
    if (role == Qt::ToolTipRole) {
        return HealthTip(ProxyHealthNote(record.address, record.port));
    }
    if (row > highestRowRead_) {
        highestRowRead_ = row;
    }
    switch (index.column()) {
        case kStatus:
            return discs_[DiscOf(record)];
        case kHost: {
            // A SOCKS proxy or one with credentials says so beside its host: the kind and the
            // user name, never the password.
            const QString host = FieldText(record.host, sizeof record.host);
            const std::string bytes(record.host, strnlen(record.host, sizeof record.host));
            const std::string label = AccessLabel(ProxyAccessOf(bytes.c_str(), record.port));
            return label.empty() ? host : host + "  (" + QString::fromStdString(label) + ")";
        }
        case kPort:
            return QString::number(record.port);
        case kIpText:
            return FieldText(record.ipText, sizeof record.ipText);
        case kPing:
            return QString::number(record.pingMs);
        case kWorking:
            return YesNo(record.responding);
        case kAnonymous:
            return YesNo(record.anonymous);
        case kTransfers:
            return QString::number(record.inUse);
        default:
            return {};
    }
}

QVariant ProxyTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromLatin1(kProxyColumns[section].heading);
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    return {};
}

void ProxyTableModel::Refill() {
    beginResetModel();
    {
        ProxyReadLock lock;
        rows_ = ProxyList::Count();
    }
    highestRowRead_ = -1;
    endResetModel();
}

void ProxyTableModel::DiscsChanged(const std::vector<int32_t>& rows) {
    // One signal for the span: a selection of many rows repaints at once, not row by row.
    int first = rows_;
    int last = -1;
    for (int32_t row : rows) {
        if (row >= 0 && row < rows_) {
            first = std::min(first, static_cast<int>(row));
            last = std::max(last, static_cast<int>(row));
        }
    }
    if (first <= last) {
        emit dataChanged(index(first, kStatus), index(last, kStatus), {Qt::DecorationRole});
    }
}
