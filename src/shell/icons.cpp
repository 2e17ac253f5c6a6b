// The program's two icons, packed into the program from src/shell/icons (drawn by
// scripts/make_icons.sh).
#include "shell/icons.h"

#include <QString>

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Every size drawn, so that the desktop picks a drawn one instead of scaling a neighbour.
QIcon Load(const char* name) {
    QIcon icon;
    for (int size : kSizes) {
        icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(QLatin1String(name)).arg(size),
                     QSize(size, size));
    }
    return icon;
}

}  // namespace

QIcon ProgramIcon() {
    return Load("quillon");
}

QIcon ProgramIconSwapped() {
    return Load("quillon-swapped");
}
