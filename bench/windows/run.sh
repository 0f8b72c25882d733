#!/usr/bin/env bash
# dpk.exe under wine64 against the Linux dpk on the same files: a merge of a
# 256 MiB archive patch into an archive with gaps, whole processes timed with
# /usr/bin/time, the two alternated in one run, each on a fresh copy of the
# archive. Wine's own start-up and overhead are part of the figure. Prints the
# median of each and the ratio of the medians (Linux time / Wine time, so 1.0
# means as fast, 0.5 half as fast).
# Usage: BUILD_DIR=<Linux release build> WINDOWS_BUILD_DIR=<build-windows> \
#          bench/windows/run.sh [--quick]
set -euo pipefail
: "${BUILD_DIR:?set BUILD_DIR to a Linux Release build directory with dpk and dpk_bench_fixtures}"
: "${WINDOWS_BUILD_DIR:?set WINDOWS_BUILD_DIR to the Windows build directory (scripts/build-windows)}"
archive_mib=512 patch_mib=256 rounds=5
if [[ "${1:-}" == "--quick" ]]; then
  archive_mib=64 patch_mib=16 rounds=3
fi
bin="$BUILD_DIR/bin"
wine_run="$WINDOWS_BUILD_DIR/wine-run"
dpk_exe="$WINDOWS_BUILD_DIR/bin/dpk.exe"
work="$(mktemp -d "${TMPDIR:-/tmp}/dpk-windows-bench-XXXXXX")"
wineserver=$(dirname "$(readlink -f "$(sed -n 's/^exec "\(.*\)" "\$@"$/\1/p' "$wine_run")")")/wineserver
stop_wine() { WINEPREFIX="$WINDOWS_BUILD_DIR/wine-prefix" "$wineserver" -k 2>/dev/null || true; }
trap 'stop_wine; rm -rf "$work"' EXIT

seconds() {  # the wall time of one run of "$@", output discarded
  /usr/bin/time -f %e -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$bin/dpk_bench_fixtures" merge "$work" "$archive_mib" "$patch_mib"
# The files are named relative to the work directory, which Wine reaches
# through its drive for the Unix root.
cd "$work"
# Wine's prefix and server start once here and the server is kept running
# (it would otherwise stop after a few idle seconds, and the copies between
# samples take longer): a Windows system has its services running already,
# so a sample holds dpk.exe's own start, not Wine's.
stop_wine
WINEPREFIX="$WINDOWS_BUILD_DIR/wine-prefix" "$wineserver" -p
"$wine_run" "$dpk_exe" --version >/dev/null
linux_times=() wine_times=()
for ((i = 0; i < rounds; i++)); do
  cp main.dpk run.dpk
  sync
  linux_times+=("$(seconds "$bin/dpk" merge run.dpk patch.dpp)")
  if ((i == 0)); then mv run.dpk linux.dpk; fi
  cp main.dpk run.dpk
  sync
  wine_times+=("$(seconds "$wine_run" "$dpk_exe" merge run.dpk patch.dpp)")
  # Both builds must leave the same archive.
  if ((i == 0)) && ! cmp -s linux.dpk run.dpk; then
    echo "bench/windows/run.sh: dpk.exe and the Linux dpk merged differently" >&2
    exit 1
  fi
  rm -f linux.dpk
done
linux_median="$(median "${linux_times[@]}")" wine_median="$(median "${wine_times[@]}")"
echo "merge of a ${patch_mib} MiB patch into a ${archive_mib} MiB archive with gaps, median of $rounds:"
echo "  Linux dpk ${linux_median} s, dpk.exe under wine64 ${wine_median} s;" \
  "dpk.exe's throughput / Linux dpk's = $(awk -v l="$linux_median" -v w="$wine_median" 'BEGIN { printf "%.2f", l / w }')"
