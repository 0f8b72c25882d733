#!/usr/bin/env bash
# Runs the archive benchmark in a scratch directory beside the build.
# Usage: BUILD_DIR=<release build> bench/archive/run.sh [--quick] [options]
set -euo pipefail
: "${BUILD_DIR:?set BUILD_DIR to a Release build directory}"
work="$(mktemp -d "${TMPDIR:-/tmp}/archive-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$BUILD_DIR/bin/archive_bench" --dir "$work" "$@"
