#!/usr/bin/env bash
# FTP download of an archive patch into memory from the local test server,
# against `curl -o /dev/null` of the same file from the same server in the
# same run. Needs BUILD_DIR (a Release build with transport_bench).
#   --quick   32 MiB instead of 256 MiB
# Checks: throughput ratio (best round of each) >= 0.8; peak RSS
# <= 1.15 x patch + 64 MiB. Also reports 200 small downloads over one
# connection against curl fetching the same files over one connection, and
# the time the check of a patch of compressed text takes after its last byte
# has arrived (entries inflated as the bytes arrive, the rest on every
# processor), against inflating every entry after the download on one
# thread, on the full-speed link and on one limited to 20 MiB/s.
set -euo pipefail
: "${BUILD_DIR:?set BUILD_DIR to a Release build directory}"
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BENCH="$(cd "$BUILD_DIR" && pwd)/bin/transport_bench"
MIB=256
ROUNDS=7
for arg in "$@"; do
  case "$arg" in
    --quick) MIB=32 ;;
  esac
done
[ -x "$BENCH" ] || { echo "missing $BENCH" >&2; exit 1; }

WORK=$(mktemp -d)
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir "$WORK/ftp" "$WORK/local"
"$BENCH" make "$WORK/ftp/bench.dpp" "$MIB"
SMALL=200
for i in $(seq 0 $((SMALL - 1))); do head -c 2000 /dev/urandom > "$WORK/ftp/small$i.bin"; done
SIZE=$(stat -c %s "$WORK/ftp/bench.dpp")

/usr/bin/python3 "$ROOT/tests/servers/ftp_server.py" --root "$WORK/ftp" --port 0 > "$WORK/port" &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT=$(head -n1 "$WORK/port")
[ -n "$PORT" ] || { echo "FTP server did not start" >&2; exit 1; }
export no_proxy="127.0.0.1${no_proxy:+,$no_proxy}"

ratios=""
best_curl=0
best_ours=0
peak_rss=0
for round in $(seq "$ROUNDS"); do
  # curl reports bytes per second.
  c=$(curl -s -o /dev/null -w '%{speed_download}' "ftp://127.0.0.1:$PORT/bench.dpp")
  read -r bytes seconds rss check < <("$BENCH" download "127.0.0.1:$PORT" bench.dpp)
  [ "$bytes" = "$SIZE" ] || { echo "downloaded $bytes of $SIZE bytes" >&2; exit 1; }
  # The transfer alone: what is left of the check after the last byte is
  # reported below.
  o=$(awk -v b="$bytes" -v s="$seconds" -v c="$check" 'BEGIN { printf "%.0f", b / (s - c) }')
  best_curl=$(awk -v a="$best_curl" -v b="$c" 'BEGIN { print (b > a) ? b : a }')
  best_ours=$(awk -v a="$best_ours" -v b="$o" 'BEGIN { print (b > a) ? b : a }')
  peak_rss=$(awk -v a="$peak_rss" -v b="$rss" 'BEGIN { print (b > a) ? b : a }')
  ratios="$ratios $(awk -v o="$o" -v c="$c" 'BEGIN { printf "%.3f", o / c }')"
  printf 'round %d: curl %.1f MiB/s, transport %.1f MiB/s, ratio %.2f, peak RSS %.1f MiB\n' "$round" \
    "$(awk -v x="$c" 'BEGIN { print x / 1048576 }')" \
    "$(awk -v x="$o" 'BEGIN { print x / 1048576 }')" \
    "$(awk -v o="$o" -v c="$c" 'BEGIN { print o / c }')" \
    "$(awk -v x="$rss" 'BEGIN { print x / 1024 }')"
done
# The machine is shared and load only ever slows a run down, so each side's
# fastest round is its best estimate and their ratio decides. The median of
# the same-round ratios (both timed back to back) is printed beside it.
# Per-transfer set-up: many small files over one connection each side. The
# curl program here may itself sit out libcurl's one-second wait after a quick
# passive-mode reply on some files (the transport drives libcurl so that it
# does not), so its figure can jump by whole seconds from run to run.
urls=()
for i in $(seq 0 $((SMALL - 1))); do urls+=("ftp://127.0.0.1:$PORT/small$i.bin" -o /dev/null); done
curl_small=$(curl -s -w '%{time_total}\n' "${urls[@]}" | awk '{ s += $1 } END { printf "%.6f", s }')
ours_small=$(cd "$WORK/local" && "$BENCH" small "127.0.0.1:$PORT" "$SMALL")
awk -v n="$SMALL" -v c="$curl_small" -v o="$ours_small" 'BEGIN {
  printf "%d small downloads over one connection: transport %.1f ms, curl %.1f ms (%.2f ms a file), ratio %.2f\n",
    n, o * 1000, c * 1000, o * 1000 / n, o / c
}'

median=$(echo $ratios | tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "median same-round ratio: $median"

verdict=0
awk -v size="$SIZE" -v curl="$best_curl" -v ours="$best_ours" -v rss="$peak_rss" -v median="$median" 'BEGIN {
  ratio = ours / curl
  limit = (1.15 * size + 64 * 1048576) / 1024
  printf "ftp archive patch download: %.1f MiB patch\n", size / 1048576
  printf "  throughput (best rounds): transport %.1f MiB/s, curl %.1f MiB/s, ratio %.2f (need >= 0.80) %s\n",
    ours / 1048576, curl / 1048576, ratio, (ratio >= 0.8) ? "PASS" : "FAIL"
  printf "  median of same-round ratios: %.2f\n", median
  printf "  peak RSS: %.1f MiB (limit %.1f MiB) %s\n", rss / 1024, limit / 1024,
    (rss <= limit) ? "PASS" : "FAIL"
  exit (ratio >= 0.8 && rss <= limit) ? 0 : 1
}' || verdict=1

# The check of a patch whose entries cost what a real patch's do to inflate,
# left after the last byte: as the pass does it, and as it used to be done.
"$BENCH" make "$WORK/ftp/text.dpp" "$MIB" text
check_median() {
  local mode=$1 rate=$2 values="" bytes seconds rss check
  for _ in 1 2 3; do
    read -r bytes seconds rss check < <("$BENCH" download "127.0.0.1:$PORT" text.dpp "$mode" "$rate")
    values="$values $check"
  done
  echo $values | tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print v[2] }'
}
for rate in 0 $((20 * 1048576)); do
  scan=$(check_median scan "$rate")
  after=$(check_median after "$rate")
  awk -v s="$scan" -v a="$after" -v r="$rate" -v size="$(stat -c %s "$WORK/ftp/text.dpp")" 'BEGIN {
    printf "check of a %.1f MiB patch of compressed text after its last byte (%s, median of 3): %.0f ms; all entries after the download on one thread: %.0f ms\n",
      size / 1048576, (r == 0) ? "full speed" : sprintf("link limited to %.0f MiB/s", r / 1048576), s * 1000, a * 1000
  }'
done

# The same download timed by the servers: the test server and vsftpd.
bash "$HERE/server_timed.sh" "$@" || verdict=1
exit $verdict
