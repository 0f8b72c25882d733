#!/usr/bin/env bash
# Applying a package of 10,000 files (64 MiB unpacked) against tar -xzf of a
# tarball of the same files, same run. BUILD_DIR is the release build tree;
# --quick uses 1,000 files and 8 MiB.
set -euo pipefail
: "${BUILD_DIR:?set BUILD_DIR to the release build directory}"
args=(--files 10000 --mib 64 --runs 3)
for arg in "$@"; do
  case "$arg" in
    --quick) args=(--files 1000 --mib 8 --runs 2) ;;
  esac
done
exec "$BUILD_DIR/bin/package_bench" "${args[@]}"
