#!/usr/bin/env bash
# Photographs tessel's windows for the README: runs the program under a virtual X display (Xvfb)
# with a small window manager (openbox, for title bars) and a system tray (trayer), in a scene of
# proxies of every status with live browser connections, and writes PNGs into docs/screenshots/:
# the windows, the tray icon's menu, the proxy list page with its menu open, the wait box of a
# proxy's test, and the main window of a first run.
#
#   scripts/screenshots.sh
#
# Installs what is missing (as scripts/quillon.sh does) and builds build/ first.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/docs/screenshots
EXTRA=(xvfb openbox trayer imagemagick xdotool x11-utils x11-xserver-utils)

"$ROOT/scripts/quillon.sh" build
cmake --build "$ROOT/build" --target screenshot_scene >/dev/null

missing=()
for package in "${EXTRA[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

WORK=$(mktemp -d)
PIDS=()
cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# wait_for <seconds> <command...>: runs the command every 0.1 s until it succeeds.
wait_for() {
    local tries=$(($1 * 10))
    shift
    until "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        ((tries > 0)) || { echo "timed out waiting for: $*" >&2; return 1; }
        sleep 0.1
    done
}

# A display of its own, free of any other.
NUMBER=77
while [ -e "/tmp/.X11-unix/X$NUMBER" ]; do NUMBER=$((NUMBER + 1)); done
Xvfb ":$NUMBER" -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
export DISPLAY=":$NUMBER"
wait_for 20 xdpyinfo
openbox >"$WORK/openbox.log" 2>&1 &
PIDS+=($!)
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_for 20 wm_ready
trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true \
    --transparent true --alpha 0 --tint 0xdddddd >"$WORK/trayer.log" 2>&1 &
PIDS+=($!)
xsetroot -solid "#3a6ea5"

# The program's own settings and folder: no start-up check (the scene's proxies have their
# verdicts already), a port of the scene's.
PORT=15088
export XDG_CONFIG_HOME=$WORK/config
mkdir -p "$XDG_CONFIG_HOME/Varnholt" "$WORK/run"
printf '[Options]\nPortNo=%d\nStartupCheck=0\n' "$PORT" >"$XDG_CONFIG_HOME/Varnholt/Quillon.conf"

"$ROOT/build/screenshot_scene" "$WORK/run" "$PORT" >"$WORK/scene.log" 2>&1 &
PIDS+=($!)
wait_for 20 grep -q "scene ready" "$WORK/scene.log"

(cd "$WORK/run" && QT_QPA_PLATFORM=xcb exec "$ROOT/build/tessel") >"$WORK/tessel.log" 2>&1 &
PIDS+=($!)
MAIN=$(xdotool search --sync --name '^Quillon v0.8 beta$' | head -1)
wait_for 20 grep -q "browsers connected" "$WORK/scene.log"
sleep 1.5  # let the status list and the tray icon take a few ticks of traffic

# shoot <name> <window id>: the window with its frame, as the window manager draws it.
shoot() {
    import -frame -window "$2" "$OUT/$1.png"
    echo "wrote docs/screenshots/$1.png"
}
# window_named <title>: waits for a window with exactly that title and prints its id.
window_named() {
    xdotool search --sync --name "^$1\$" | head -1
}

# menu_window: the tallest of tessel's menus open now (each menu is an unmanaged window).
menu_window() {
    local window height best="" tallest=0
    for window in $(xdotool search --onlyvisible --class tessel); do
        [ "$window" = "$MAIN" ] || [ "$window" = "${OPTIONS:-}" ] && continue
        height=$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^HEIGHT=//p')
        if ((height > tallest)); then
            tallest=$height
            best=$window
        fi
    done
    ((tallest > 60)) && echo "$best"
}

mkdir -p "$OUT"
shoot main-window "$MAIN"
import -window root "$OUT/desktop.png" && echo "wrote docs/screenshots/desktop.png"

# click <window> <x> <y>: a left click at a point of the window's inside. Qt draws its controls
# itself, so they have no windows of their own to find; the points are those of the layout under
# this script's fixed display, fonts and sizes.
click() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
}

# The tray icon's menu, opened with the right mouse button on the icon (the only one in trayer's
# panel), the pointer on "Show Quillon". The shot takes the menu and the panel with a little of the
# desktop around them.
PANEL=$(xdotool search --name '^panel$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$PANEL" | sed 's/^/PANEL_/')"
xdotool mousemove $((PANEL_X + PANEL_WIDTH / 2)) $((PANEL_Y + PANEL_HEIGHT / 2)) click 3
wait_for 10 menu_window
TRAY_MENU=$(menu_window)
eval "$(xdotool getwindowgeometry --shell "$TRAY_MENU" | sed 's/^/MENU_/')"
xdotool mousemove --window "$TRAY_MENU" 60 12
sleep 0.5
import -window root "$WORK/screen.png"
LEFT=$((MENU_X < PANEL_X ? MENU_X : PANEL_X))
LEFT=$((LEFT - 40 < 0 ? 0 : LEFT - 40))
TOP=$((MENU_Y - 30 < 0 ? 0 : MENU_Y - 30))
convert "$WORK/screen.png" -crop "$((1024 - LEFT))x$((768 - TOP))+$LEFT+$TOP" +repage "$OUT/tray-menu.png"
echo "wrote docs/screenshots/tray-menu.png"
xdotool key Escape
sleep 0.5

# About box: the "About..." button.
click "$MAIN" 437 68
ABOUT=$(window_named "About Quillon")
sleep 0.5
shoot about "$ABOUT"
click "$ABOUT" 371 23  # its OK button
sleep 0.5

# Options: the "Options..." button, then each page by its tab. The clicks below are points of the
# dialog's inside; the list page's rows and button sit where this display's font puts them.
click "$MAIN" 437 99
OPTIONS=$(window_named "Options")
sleep 0.5
shoot options-general "$OPTIONS"
click "$OPTIONS" 194 25
sleep 0.5
shoot options-proxy-list "$OPTIONS"
click "$OPTIONS" 324 25
sleep 1.5  # the identity fields fill in when the discovery ends
shoot options-advanced "$OPTIONS"

# shoot_screen <name>: the screen, the tray painted over, cut down to what stands on the desktop's
# plain colour: the dialog and whatever it has opened over or beside it.
shoot_screen() {
    import -window root "$WORK/screen.png"
    convert "$WORK/screen.png" -fill "#3a6ea5" -draw "rectangle 880,736 1023,767" -trim +repage \
        -bordercolor "#3a6ea5" -border 10 "$OUT/$1.png"
    echo "wrote docs/screenshots/$1.png"
}

# The proxy list page: a row selected, then the menu of the "&Menu ->" button with its
# "&Proxy list" submenu open.
click "$OPTIONS" 194 25
sleep 0.5
click "$OPTIONS" 150 91  # the row of 127.0.0.3
click "$OPTIONS" 78 444  # "&Menu ->"
wait_for 10 menu_window
MENU=$(menu_window)
xdotool mousemove --window "$MENU" 60 190  # "&Proxy list"
sleep 1
shoot_screen options-proxy-list-menu
xdotool key Escape
sleep 0.3
xdotool key Escape
sleep 0.5

# A test's wait box: the row of the proxy that never answers, the menu of the right mouse
# button there, "Test anonymity". The box stays up for TimeOut seconds.
click "$OPTIONS" 150 181
xdotool mousemove --window "$OPTIONS" 150 181 click 3
wait_for 10 menu_window
MENU=$(menu_window)
xdotool mousemove --window "$MENU" 60 55 click 1  # "Test anonymity"
window_named "Testing proxy server: 127.0.0.7" >/dev/null
sleep 0.5
shoot_screen test-wait-box

# A first run: tessel in a folder without PROXY.DAT, beside the scene's; its status list says how
# to get proxies and its state line that the list is empty.
xdotool key Escape
sleep 0.5
mkdir -p "$WORK/first"
(cd "$WORK/first" && QT_QPA_PLATFORM=xcb exec "$ROOT/build/tessel" --port $((PORT + 1))) >"$WORK/first.log" 2>&1 &
PIDS+=($!)
other_main() {
    local window
    for window in $(xdotool search --onlyvisible --name '^Quillon v0.8 beta$'); do
        [ "$window" != "$MAIN" ] && echo "$window" && return 0
    done
    return 1
}
wait_for 20 other_main
FIRST=$(other_main)
sleep 1  # a few ticks: the first run's line comes with the list's load
shoot main-window-first-run "$FIRST"
