// The progress window (a bare progress bar with a title) and the error box.
#pragma once

#include <QProgressBar>
#include <QString>

#include "installer/installer_ui.h"

// The window's outer rectangle on the screen.
struct WindowPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Half the screen wide, as high as the smallest window with a title bar plus one scroll bar
// arrow, centred (integer divisions throughout).
WindowPlace ProgressWindowPlace(int screenWidth, int screenHeight, int minimumWindowHeight,
                                int scrollArrowHeight);

// The error box: an error icon, `text`, the caption "Quilon installer error" and no owner. When
// QUILLON_TEST_DISMISS_BOX_MS holds a number, the box closes itself after that many
// milliseconds: the tests' way of seeing a box out without a user to click it.
void ShowErrorBox(const std::string& text);

class ProgressWindow {
public:
    // Shows the window at once with `title` in its title bar.
    explicit ProgressWindow(const QString& title);

    // The progress bar and the error box of this window for the jobs.
    InstallerUi Ui();

private:
    void SetRange(int maximum);
    void Step();

    QProgressBar bar_;
};
