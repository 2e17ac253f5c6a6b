// The list page's table of proxies: whole rows selected, several at a time, headings that do not
// sort, fixed-height rows, and the mouse rules of the page: a left click tells the page to bring
// its menu up to date, a right click opens the menu without touching the selection, a double
// click asks for "Edit".
#pragma once

#include <QTableView>
#include <functional>

class ProxyListView : public QTableView {
public:
    explicit ProxyListView(QWidget* parent = nullptr);

    // Called after a left click has changed the selection.
    std::function<void()> onLeftClick;
    // Called on a right button press, at its position in global coordinates.
    std::function<void(const QPoint&)> onRightPress;
    // Called on a left double click anywhere in the list.
    std::function<void()> onDoubleClick;

    // The first row that the view shows at its top (-1 when it shows none).
    int TopRow() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
