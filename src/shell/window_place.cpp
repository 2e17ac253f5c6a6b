// The main window's place in the settings store.
#include "shell/window_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

namespace {

constexpr const char* kGroup = "Window";

}  // namespace

std::optional<QPoint> StoredWindowPlace() {
    QSettings store("Varnholt", "Quillon");
    store.beginGroup(kGroup);
    bool haveX = false;
    bool haveY = false;
    const QPoint place(store.value("X").toInt(&haveX), store.value("Y").toInt(&haveY));
    if (!haveX || !haveY) {
        return std::nullopt;
    }
    // A window put where no screen is could not be seen, nor moved back with the mouse.
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(place)) {
            return place;
        }
    }
    return std::nullopt;
}

void StoreWindowPlace(QPoint place) {
    QSettings store("Varnholt", "Quillon");
    store.beginGroup(kGroup);
    store.setValue("X", place.x());
    store.setValue("Y", place.y());
}
