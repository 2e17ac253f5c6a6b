// The busy guard of the list commands.
#include "listing/list_command.h"

#include "checking/check_all.h"
#include "listing/list_texts.h"

// Every command without a text of its own (Enable, Disable, Delete, the tests, the delete and
// resolve commands) falls to the shared refusal in the default branch.
const char* RefusalText(ListCommand command) {
    switch (command) {
        case ListCommand::Add:
            return kCantAddText;
        case ListCommand::Edit:
            return kCantEditText;
        case ListCommand::Import:
            return kCantImportText;
        case ListCommand::Export:
            return kCantExportText;
        default:
            return kCantDoItText;
    }
}

const char* BusyRefusal(ListCommand command) {
    // nullptr means no batch runs at this moment and the command may go ahead.
    return testingInProgress ? RefusalText(command) : nullptr;
}
