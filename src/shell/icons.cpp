// The program's two icons.
#include "shell/icons.h"

QIcon ProgramIcon() {
    return QIcon();
}

QIcon ProgramIconSwapped() {
    return QIcon();
}
