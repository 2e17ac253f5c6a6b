// What the two jobs need from the screen: a progress bar and an error box. The progress window
// provides them on a desktop; without a display only the error text remains, on standard error.
#pragma once

#include <functional>
#include <string>

struct InstallerUi {
    std::function<void(int maximum)> setProgressRange;       // the bar runs 0 ... maximum, step 1
    std::function<void()> stepProgress;                      // one step further
    std::function<void(const std::string& text)> showError;  // returns once the user has seen it
};

inline constexpr const char* kErrorCaption = "Quilon installer error";

// "caption: text" on standard error. Every error goes there too, so that a user who started the
// program from a terminal can read it after the box is gone.
void PrintError(const std::string& text);

// For a run without a display: no progress, errors on standard error only.
InstallerUi TextOnlyUi();
