// desktop-file-validate for the tests of desktop entries.
#include "support/entry_validation.h"

#include <chrono>
#include <stdexcept>

#include "support/child_process.h"

EntryValidation ValidateDesktopEntry(const std::string& path) {
    ChildProcess checker({{"/usr/bin/desktop-file-validate", path}, {}, {}, ""});
    EntryValidation validation;
    std::optional<int> exitCode = checker.WaitForExit(std::chrono::seconds(20));
    if (!exitCode) {
        throw std::runtime_error("desktop-file-validate did not finish");
    }
    validation.exitCode = *exitCode;
    validation.output = checker.Stdout() + checker.Stderr();
    return validation;
}

bool ValidEntry(const EntryValidation& validation) {
    return validation.exitCode == 0 && validation.output.find("error") == std::string::npos;
}
