#!/usr/bin/env bash
# Runs the window's end-to-end test (a whole pass against loopback servers)
# and copies the screenshot it saves into docs/screenshot.png for the README.
#   tests/ui/screenshot.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
QT_QPA_PLATFORM=offscreen "$build/bin/ui_tests" --gtest_filter='EndToEnd.*' >/dev/null
mkdir -p "$root/docs"
cp "$build/screenshots/window-after-pass.png" "$root/docs/screenshot.png"
echo "wrote $root/docs/screenshot.png"
