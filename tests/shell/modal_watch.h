// Answers the modal boxes that the code under test opens, so that no test waits for a human.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <vector>

struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// For its lifetime, and at most about ten seconds, looks for a modal window every 10 ms: a message
// box is recorded and answered with `answer`, any other dialog is cancelled unless told to leave
// it (a test that watches for a box over a dialog it drives).
class ModalWatch {
public:
    enum class OtherDialogs { Cancel, Leave };
    explicit ModalWatch(QMessageBox::StandardButton answer = QMessageBox::Cancel,
                        OtherDialogs others = OtherDialogs::Cancel);

    const std::vector<SeenBox>& boxes() const { return boxes_; }
    int otherDialogs() const { return otherDialogs_; }

private:
    void Look();

    QMessageBox::StandardButton answer_;
    OtherDialogs others_;
    QTimer timer_;
    int looks_ = 0;
    std::vector<SeenBox> boxes_;
    int otherDialogs_ = 0;
};
