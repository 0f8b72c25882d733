#!/usr/bin/env bash
# dpk as a publisher runs it, whole processes timed with /usr/bin/time, each
# against the tool a user would use instead, pairs alternated in one run:
#   dpk merge of a patch into an archive with gaps  vs  dd of the patch with
#                                                       conv=fdatasync
#   dpk info of a many-entry archive to /dev/null   vs  a C program that reads
#                                                       and uncompresses the table
# Prints the median of each and the ratio of the medians.
# Usage: BUILD_DIR=<release build> bench/dpk/run.sh [--quick]
set -euo pipefail
: "${BUILD_DIR:?set BUILD_DIR to a Release build directory}"
archive_mib=1024 patch_mib=256 entries=300000 rounds=5
if [[ "${1:-}" == "--quick" ]]; then
  archive_mib=64 patch_mib=16 entries=20000 rounds=3
fi
bin="$BUILD_DIR/bin"
work="$(mktemp -d "${TMPDIR:-/tmp}/dpk-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

seconds() {  # the wall time of one run of "$@", output discarded
  /usr/bin/time -f %e -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$bin/dpk_bench_fixtures" merge "$work" "$archive_mib" "$patch_mib"
"$bin/dpk_bench_fixtures" info "$work" "$entries" 0
merge_times=() dd_times=()
for ((i = 0; i < rounds; i++)); do
  cp "$work/main.dpk" "$work/run.dpk"
  rm -f "$work/dd.out"
  sync
  dd_times+=("$(seconds dd if="$work/patch.dpp" of="$work/dd.out" bs=1M conv=fdatasync status=none)")
  sync
  merge_times+=("$(seconds "$bin/dpk" merge "$work/run.dpk" "$work/patch.dpp")")
done
dd_median="$(median "${dd_times[@]}")" merge_median="$(median "${merge_times[@]}")"
echo "merge of a ${patch_mib} MiB patch into a ${archive_mib} MiB archive with gaps, median of $rounds:"
echo "  dd conv=fdatasync ${dd_median} s, dpk merge ${merge_median} s;" \
  "dpk's throughput / dd's = $(awk -v d="$dd_median" -v m="$merge_median" 'BEGIN { printf "%.2f", d / m }')"
rm -f "$work/run.dpk" "$work/dd.out" "$work/main.dpk" "$work/patch.dpp"

# Each sample is ten runs in a row, so the timer's hundredths resolve them.
ten() { for _ in 1 2 3 4 5 6 7 8 9 10; do "$@" >/dev/null; done; }
export -f ten
info_times=() reader_times=()
for ((i = 0; i < rounds; i++)); do
  reader_times+=("$(seconds bash -c 'ten "$@"' _ "$bin/dpk_table_reader" "$work/many.dpk")")
  info_times+=("$(seconds bash -c 'ten "$@"' _ "$bin/dpk" info "$work/many.dpk")")
done
reader_median="$(median "${reader_times[@]}")" info_median="$(median "${info_times[@]}")"
echo "info of a ${entries}-entry archive to /dev/null, ten runs per sample, median of $rounds:"
echo "  C table reader ${reader_median} s, dpk info ${info_median} s;" \
  "dpk's time / the reader's = $(awk -v r="$reader_median" -v i="$info_median" 'BEGIN { printf "%.2f", i / r }')"
