// The list page's table of proxies.
#include "shell/proxy_list_view.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPalette>

ProxyListView::ProxyListView(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Nothing but the mouse rules below opens the menu; the keyboard's menu key does nothing.
    setContextMenuPolicy(Qt::NoContextMenu);

    // Every row one height, fixed: the view then never measures rows, however many there are.
    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(qMax(18, fontMetrics().height() + 4));

    QHeaderView* columns = horizontalHeader();
    columns->setSectionsClickable(false);  // a click on a heading neither sorts nor selects
    columns->setHighlightSections(false);
    columns->setStretchLastSection(false);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setTextElideMode(Qt::ElideRight);  // a heading wider than its column ends in "..."

    // Selected rows look selected also while another control has the focus.
    QPalette colours = palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
        colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
    }
    setPalette(colours);
}

int ProxyListView::TopRow() const {
    return rowAt(0);
}

void ProxyListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // Not passed on: the press must not change the selection.
        event->accept();
        if (onRightPress) {
            onRightPress(event->globalPosition().toPoint());
        }
        return;
    }
    QTableView::mousePressEvent(event);
}

void ProxyListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && onLeftClick) {
        onLeftClick();
    }
}

void ProxyListView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
    if (onDoubleClick) {
        onDoubleClick();
    }
}
