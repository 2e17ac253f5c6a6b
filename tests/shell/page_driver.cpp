// Drives the proxy list page in tests.
#include "page_driver.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <set>

namespace {

constexpr int kLookMs = 10;
constexpr int kMostLooks = 6000;

}  // namespace

ModalAnswerer::ModalAnswerer(Other other, QMessageBox::StandardButton answer)
    : other_(std::move(other)), answer_(answer) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(kLookMs);
}

QStringList ModalAnswerer::Texts() const {
    QStringList texts;
    for (const ShownBox& box : boxes_) {
        texts << box.text;
    }
    return texts;
}

void ModalAnswerer::Look() {
    if (++looks_ >= kMostLooks) {
        timer_.stop();
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) {
        front_ = nullptr;
        return;
    }
    const bool fresh = modal != front_;
    front_ = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        if (fresh) {
            boxes_.push_back({box->windowTitle(), box->text(), box->icon()});
            if (QAbstractButton* button = box->button(answer_)) {
                ClickLater(button);
            } else {
                ClickLater(box->buttons().value(0));
            }
        }
        return;
    }
    if (fresh) {
        windows_ << modal->windowTitle();
    }
    if (other_) {
        other_(modal, fresh);
    }
}

void ClickLater(QAbstractButton* button) {
    if (button != nullptr) {
        QTimer::singleShot(0, button, [button] { button->click(); });
    }
}

QAbstractButton* ButtonNamed(QWidget* window, const QString& text) {
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

namespace {

void PressLater(QWidget* dialog, QDialogButtonBox::StandardButton which) {
    if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
        ClickLater(box->button(which));
    }
}

}  // namespace

void PressOkLater(QWidget* dialog) {
    PressLater(dialog, QDialogButtonBox::Ok);
}

void PressCancelLater(QWidget* dialog) {
    PressLater(dialog, QDialogButtonBox::Cancel);
}

void Retype(QWidget* window, const char* field, const QString& text) {
    auto* edit = window->findChild<QLineEdit*>(field);
    if (edit == nullptr) {
        return;
    }
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

bool EnterFileName(QWidget* dialog, const QString& path) {
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (name == nullptr) {
        return false;
    }
    name->setText(path);
    QTimer::singleShot(0, name, [name] { QTest::keyClick(name, Qt::Key_Return); });
    return true;
}

QAction* MenuAction(QWidget& page, const QString& text) {
    for (QAction* action : page.findChildren<QAction*>()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

QTableView* ListView(QWidget& page) {
    return page.findChild<QTableView*>("proxyList");
}

void ClickRow(QTableView* view, int row, Qt::KeyboardModifiers modifiers) {
    const QRect cell = view->visualRect(view->model()->index(row, 1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, cell.center());
}

std::vector<int> SelectedRows(QTableView* view) {
    std::set<int> rows;
    for (const QModelIndex& index : view->selectionModel()->selectedIndexes()) {
        rows.insert(index.row());
    }
    return {rows.begin(), rows.end()};
}

QString Cell(QTableView* view, int row, int column) {
    return view->model()->index(row, column).data().toString();
}
