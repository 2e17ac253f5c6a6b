// The checks of the options pages' fields.
#include "shell/field_checks.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>

#include "state/user_messages.h"

namespace {

// Whitespace around the number and a sign are fine; anything else is not a number. A number too
// large for any setting still counts as one, and is then out of range.
std::optional<qlonglong> ReadWhole(const QLineEdit* field) {
    bool whole = false;
    const qlonglong value = field->text().trimmed().toLongLong(&whole);
    if (!whole) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<Refusal> CheckInteger(QLineEdit* field, int lowest, int highest) {
    const std::optional<qlonglong> value = ReadWhole(field);
    if (!value) {
        return Refusal{field, "Please enter an integer."};
    }
    if (*value < lowest || *value > highest) {
        return Refusal{field, QString("Please enter an integer between %1 and %2.").arg(lowest).arg(highest)};
    }
    return std::nullopt;
}

std::optional<Refusal> CheckLength(QLineEdit* field, int most) {
    if (field->text().size() > most) {
        return Refusal{field, QString("Please enter no more than %1 characters.").arg(most)};
    }
    return std::nullopt;
}

int IntegerOf(const QLineEdit* field) {
    return static_cast<int>(ReadWhole(field).value_or(0));
}

QLineEdit* NumberField(int value, const char* name, QWidget* parent) {
    auto* field = new QLineEdit(QString::number(value), parent);
    field->setObjectName(name);
    // Wide enough for the largest port, as the narrow number fields of the pages are.
    field->setFixedWidth(field->fontMetrics().horizontalAdvance("0000000") + 12);
    return field;
}

QCheckBox* CheckBox(const char* caption, int value, QWidget* parent) {
    auto* box = new QCheckBox(caption, parent);
    box->setChecked(value != 0);
    return box;
}

void FillText(QLineEdit* field, const std::string& text, int most) {
    field->setMaxLength(most);
    field->setText(QString::fromStdString(text));  // cut at the limit by the field itself
}

void ShowRefusal(QWidget* page, const Refusal& refusal) {
    refusal.field->setFocus(Qt::OtherFocusReason);
    refusal.field->selectAll();
    const bool input = refusal.kind == Refusal::Kind::Input;
    QMessageBox box(input ? QMessageBox::Critical : QMessageBox::Warning, input ? "Input error" : kAppCaption,
                    refusal.text, QMessageBox::Ok, page);
    box.exec();
}
