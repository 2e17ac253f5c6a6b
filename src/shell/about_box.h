// The About box.
#pragma once

class QWidget;

// Runs the About box modally over `owner`.
void RunAboutBox(QWidget* owner);
