// The list commands, what each one came to, and the busy guard that every command but "Test all
// proxies" passes first: while a check-all batch runs, each refuses with a text of its own.
#pragma once

#include <cstdint>

// The largest list the commands build. The file and the store count records in a signed 32-bit
// number; long before that the array (about 120 bytes a record, twice over while it is replaced)
// would take the machine's memory, so an import that would pass this stops and says so.
inline constexpr int32_t kMaxProxies = 10'000'000;

enum class ListCommand {
    Enable,
    Disable,
    Add,
    Edit,
    Delete,
    TestAnonymity,
    TestUrl,
    ForceValid,
    DeleteNonResponding,
    DeleteNonAnonymous,
    DeleteDuplicates,
    ResolveNames,
    Import,
    Export,
};

enum class ListStatus {
    Done,         // the command ran
    Busy,         // a check-all batch runs: show RefusalText; nothing changed
    EmptyList,    // the list is empty: nothing changed, nothing to show
    NoSelection,  // no row (or a row beyond the list) was given: show kSelectServerFirstText
    Unchanged,    // nothing to do for this record (force-valid of a responding one): nothing to show
    Gone,         // the tested record left the list while its test ran: the verdict was dropped
    CantOpen,     // the file could not be opened; the thread's last socket error says why
    CantCreate,   // the file could not be created; the thread's last socket error says why
    ReadFailed,   // the file failed while it was read; the list is unchanged
    WriteFailed,  // the file failed while it was written (or closed)
    TooMany,      // the list would pass kMaxProxies; it is unchanged
    NoMemory,     // no memory for the new array; the list is unchanged
    NoThread,     // the worker thread could not be started
};

// The refusal text of `command` (the one it shows while a batch runs).
const char* RefusalText(ListCommand command);

// The busy guard: RefusalText(command) while a check-all batch runs, nullptr otherwise. The front
// end asks it before any dialog or confirmation; the commands ask again when they run.
const char* BusyRefusal(ListCommand command);
