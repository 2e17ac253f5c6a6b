// Drives the proxy list page in tests: its rows, its menu, and the modal windows its commands
// open, answered from the event loop so that no test waits for a human.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <ostream>
#include <vector>

class QAbstractButton;
class QAction;
class QTableView;

// Readable test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

struct ShownBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// While it lives (at most about a minute), looks at the modal window in front every 10 ms. A
// message box is recorded and answered with `answer`. Any other modal window is handed to
// `other` on every look, with `fresh` set when it has come to the front since the last look; a
// handler must not block, so it presses buttons with ClickLater.
class ModalAnswerer {
public:
    using Other = std::function<void(QWidget* window, bool fresh)>;
    explicit ModalAnswerer(Other other = {}, QMessageBox::StandardButton answer = QMessageBox::Ok);

    const std::vector<ShownBox>& boxes() const { return boxes_; }
    QStringList Texts() const;
    // The window titles of the other modal windows, once each time one came to the front.
    const QStringList& windows() const { return windows_; }

private:
    void Look();

    Other other_;
    QMessageBox::StandardButton answer_;
    QTimer timer_;
    int looks_ = 0;
    QPointer<QWidget> front_;
    std::vector<ShownBox> boxes_;
    QStringList windows_;
};

// Clicks `button` from the event loop: a dialog that the click opens does not hold the caller.
void ClickLater(QAbstractButton* button);
// The button of `window` with this text (mnemonics included), or nullptr.
QAbstractButton* ButtonNamed(QWidget* window, const QString& text);
// Presses OK or Cancel of the dialog's button box from the event loop.
void PressOkLater(QWidget* dialog);
void PressCancelLater(QWidget* dialog);
// Replaces a field's text by typing, as the user would.
void Retype(QWidget* window, const char* field, const QString& text);
// Answers a file dialog as the user would: the whole path pasted into its file name field, then
// Return from the event loop. (QFileDialog::selectFile leaves the field as it is while the field
// has the focus, and whether it has depends on what was shown before: the default name would be
// chosen instead.) False when the dialog has no file name field.
bool EnterFileName(QWidget* dialog, const QString& path);

// The page's menu item with this text (the submenus' included), or nullptr.
QAction* MenuAction(QWidget& page, const QString& text);
QTableView* ListView(QWidget& page);
void ClickRow(QTableView* view, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
std::vector<int> SelectedRows(QTableView* view);
QString Cell(QTableView* view, int row, int column);
