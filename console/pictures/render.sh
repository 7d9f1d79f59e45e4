#!/usr/bin/env bash
# Renders the hand-written SVG pictures into the PNG files the console's
# resources hold (Qt's base package reads PNG, not SVG). Run after editing an
# SVG; needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
render() {  # render <svg> <png> <width>x<height>
  convert -background none -density 384 "$1" -resize "$3" -depth 8 "PNG32:$2"
}
render app.svg app32.png 32x32
render app.svg app16.png 16x16
render app.svg app64.png 64x64
render tray_stopped.svg tray_stopped.png 32x32
render tray_running.svg tray_running.png 32x32
render logo.svg logo.png 200x64
render splash.svg splash.png 400x240
