// A text label that behaves as a hyperlink: blue until its target has been opened, purple after,
// underlined, with the hand cursor over it.
#pragma once

#include <QLabel>
#include <QString>
#include <functional>

class LinkLabel : public QLabel {
public:
    explicit LinkLabel(const QString& caption, QWidget* parent = nullptr);

    // What a click opens; while empty, the caption itself is the target.
    void SetTarget(const QString& target);
    // What happens when nothing on this desktop could open the target; a beep unless set. It may
    // come a moment after the click, when the label is gone already.
    void SetNotOpened(std::function<void()> notOpened);
    bool Visited() const { return visited_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Open();
    void Paint();

    QString target_;
    std::function<void()> notOpened_;
    bool visited_ = false;
};
