// The checks of the options pages' fields, and how a refused field is shown to the user.
#pragma once

#include <QString>
#include <optional>
#include <string>

class QCheckBox;
class QLineEdit;
class QWidget;

// Why a page would not let the user go on: the field to put the user on and the message.
struct Refusal {
    enum class Kind {
        Field,  // a field's own check: caption "Quillon", warning icon
        Input,  // a check across fields when the page stores: caption "Input error", error icon
    };
    QLineEdit* field = nullptr;
    QString text;
    Kind kind = Kind::Field;
};

// Nothing when `field` holds a whole number from `lowest` to `highest`; otherwise "Please enter
// an integer." or "Please enter an integer between <lowest> and <highest>.".
std::optional<Refusal> CheckInteger(QLineEdit* field, int lowest, int highest);

// Nothing when `field` holds at most `most` characters, else "Please enter no more than <most>
// characters.".
std::optional<Refusal> CheckLength(QLineEdit* field, int most);

// The number in a field that passed CheckInteger.
int IntegerOf(const QLineEdit* field);

// A field for a whole number, showing `value`, named `name` (tests find fields by name).
QLineEdit* NumberField(int value, const char* name, QWidget* parent);

// A check box with `caption`, ticked when the setting's `value` is not 0.
QCheckBox* CheckBox(const char* caption, int value, QWidget* parent);

// Puts a setting's text into a field that takes at most `most` characters; a longer text (a
// store edited by hand) is cut, and no more can be typed.
void FillText(QLineEdit* field, const std::string& text, int most);

// Puts the user on the refused field (all of it selected, in view, with the focus) and shows the
// message in a box owned by `page`.
void ShowRefusal(QWidget* page, const Refusal& refusal);
