// The list commands that edit the list by hand: enable, disable, add, edit and delete by the
// page's selection, and delete the non-responding, non-anonymous and duplicate servers. Each
// takes the list lock for its own short work, shows nothing, and says what it came to; the front
// end shows the texts of list_texts.h and refills its view afterwards. Every command that removes
// records, or changes one's host or port, drops the kinds and credentials (proxy_kinds.h) of the
// hosts and ports that no record has any more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "listing/list_command.h"
#include "state/proxy_kinds.h"

// Rows of the page's selection; row i stands for record i (the page does not re-sort the list
// while it exists). Any order; repeated rows and rows outside the list are ignored.
using RowSet = std::vector<int32_t>;

// "Enable" and "Disable": sets or clears `enabled` of the selected records. Busy or Done.
ListStatus SetEnabled(const RowSet& rows, bool enabled);

struct DeleteOutcome {
    ListStatus status = ListStatus::Done;
    int32_t removed = 0;
    // The row to bring into view and select after the refill, or -1 for none: the row that took
    // the place of the first deleted one (or the new last row), unless the view showed row 0 at
    // its top before the deletion.
    int32_t showRow = -1;
};

// "Delete": removes the selected records, keeping the others in order. `topRow` is the view's
// first visible row before the deletion. Busy, EmptyList, NoMemory or Done.
DeleteOutcome DeleteRows(const RowSet& rows, int32_t topRow);

struct RemoveOutcome {
    ListStatus status = ListStatus::Done;
    int32_t removed = 0;
};

// "Delete non-responding" and "Delete non-anonymous": keeps the records whose `responding`
// (respectively `anonymous`) is set, in order. Busy, EmptyList, NoMemory or Done.
RemoveOutcome DeleteNonResponding();
RemoveOutcome DeleteNonAnonymous();

// "Delete duplicate servers": of the responding records that share address and port, the first
// in list order stays; records that do not respond are never removed. Busy, NoMemory or Done;
// DuplicatesResultText(removed) is the message. Linear in the list's size.
RemoveOutcome DeleteDuplicates();

struct AddOutcome {
    ListStatus status = ListStatus::Done;
    int32_t index = -1;  // the new record's index (the last)
};

// "Add": appends a record with `host` (at most 79 characters kept) and `port`, "0.0.0.0", no
// verdicts, enabled. Given an `access`, its host and port get it (a plain one removes the entry
// they had); without, they keep the entry that another record of theirs may have. The front end
// then tests it (TestProxyAt). Busy, TooMany, NoMemory or Done.
AddOutcome AddProxy(const std::string& host, int32_t port, const std::optional<ProxyAccess>& access = {});

// "Edit": gives record `index` the new host and port, "0.0.0.0", no verdicts, enabled and no
// open connections counted; its address and ping are left for the test that follows
// (TestProxyAt). Its new host and port get `access`, or without one the kind and credentials the
// record had, so that an edit of the port keeps a SOCKS proxy one; an entry of the old host and
// port that no record has any more goes. Busy, EmptyList, NoSelection or Done.
ListStatus EditProxy(int32_t index, const std::string& host, int32_t port,
                     const std::optional<ProxyAccess>& access = {});

// The rows whose host (compared without regard to case) and port are these, in list order.
RowSet RowsOfProxy(const std::string& host, int32_t port);
