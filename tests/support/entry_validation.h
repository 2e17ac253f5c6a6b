// Checks a desktop entry with desktop-file-validate, the freedesktop reference checker.
#pragma once

#include <string>

struct EntryValidation {
    int exitCode = -1;
    std::string output;  // its complaints, errors and warnings alike
};

EntryValidation ValidateDesktopEntry(const std::string& path);

// True when the checker accepts the entry: it exits with 0 and reports no error (a warning, such
// as a Comment equal to the Name, is allowed).
bool ValidEntry(const EntryValidation& validation);
