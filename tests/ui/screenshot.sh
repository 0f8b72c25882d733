#!/usr/bin/env bash
# Runs the window's end-to-end tests (whole passes against loopback servers)
# and copies the screenshots they save into docs/ for the README: the window
# after a finished pass, in the program's table, in Korean and in English.
#   tests/ui/screenshot.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
QT_QPA_PLATFORM=offscreen "$build/bin/ui_tests" --gtest_filter='EndToEnd.*' >/dev/null
mkdir -p "$root/docs"
cp "$build/screenshots/window-after-pass.png" "$root/docs/screenshot.png"
cp "$build/screenshots/window-ko.png" "$root/docs/screenshot-ko.png"
cp "$build/screenshots/window-en.png" "$root/docs/screenshot-en.png"
echo "wrote $root/docs/screenshot.png, screenshot-ko.png and screenshot-en.png"
