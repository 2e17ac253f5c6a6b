// The program's two icons: the program icon (window, About box, tray) and its colour-swapped
// variant, which the tray icon alternates with while there is network traffic.
#pragma once

#include <QIcon>

QIcon ProgramIcon();
QIcon ProgramIconSwapped();
