// The input dialog of "Test URL...".
#include "shell/url_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/field_checks.h"

namespace {

class UrlDialog : public QDialog {
public:
    explicit UrlDialog(QWidget* parent) : QDialog(parent) {
        setWindowTitle("Test if URL is blocked by selected proxy server");
        url_ = new QLineEdit(this);
        url_->setObjectName("url");
        url_->setMaxLength(kUrlMost);
        url_->setMinimumWidth(url_->fontMetrics().averageCharWidth() * 40);
        bytes_ = NumberField(kCheckFirstInitial, "checkFirst", this);

        auto* fields = new QGridLayout;
        fields->addWidget(new QLabel("URL", this), 0, 0, Qt::AlignRight);
        fields->addWidget(url_, 0, 1, 1, 3);
        fields->addWidget(new QLabel("Check first", this), 1, 0, Qt::AlignRight);
        fields->addWidget(bytes_, 1, 1);
        fields->addWidget(new QLabel("bytes", this), 1, 2);
        fields->setColumnStretch(3, 1);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons->button(QDialogButtonBox::Ok)->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, this, &UrlDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &UrlDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(fields);
        layout->addWidget(buttons);
    }

    void accept() override {
        if (std::optional<Refusal> refusal = CheckInteger(bytes_, kCheckFirstLowest, kCheckFirstHighest)) {
            ShowRefusal(this, *refusal);
            return;
        }
        QDialog::accept();
    }

    UrlEntry Entry() const { return {url_->text().toStdString(), IntegerOf(bytes_)}; }

private:
    QLineEdit* url_;
    QLineEdit* bytes_;
};

}  // namespace

std::optional<UrlEntry> AskForUrl(QWidget* parent) {
    UrlDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.Entry();
}
