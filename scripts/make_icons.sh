#!/usr/bin/env bash
# Draws the program's icons (scripts/icons/draw_icons.cpp, Qt's painter) into src/shell/icons/.
# Run it after changing the drawing and commit the PNGs; the build only packs them.
set -euo pipefail

cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2046  # pkg-config's words are meant to split
c++ -std=c++20 -O1 -fPIC -o "$work/draw_icons" scripts/icons/draw_icons.cpp $(pkg-config --cflags --libs Qt6Gui)
mkdir -p src/shell/icons
"$work/draw_icons" src/shell/icons
ls src/shell/icons
