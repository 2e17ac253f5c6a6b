// Where the main window was when the user last left it, kept in the settings store (group
// Window), so that the next start puts it back there.
#pragma once

#include <QPoint>
#include <optional>

// The stored top-left corner of the window's frame; none when nothing is stored or the stored
// corner lies on no screen now (a monitor that is gone), so that the window opens centred.
std::optional<QPoint> StoredWindowPlace();

void StoreWindowPlace(QPoint place);
