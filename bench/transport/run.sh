#!/usr/bin/env bash
# FTP download of an archive patch into memory from the local test server,
# against `curl -o /dev/null` of the same file from the same server in the
# same run. Needs BUILD_DIR (a Release build with transport_bench).
#   --quick   32 MiB instead of 256 MiB
# Checks: throughput ratio (best round of each) >= 0.8; peak RSS
# <= 1.15 x patch + 64 MiB. Also reports 200 small downloads over one
# connection against curl fetching the same files over one connection.
set -euo pipefail
: "${BUILD_DIR:?set BUILD_DIR to a Release build directory}"
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BENCH="$BUILD_DIR/bin/transport_bench"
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
  read -r bytes seconds rss < <("$BENCH" download "127.0.0.1:$PORT" bench.dpp)
  [ "$bytes" = "$SIZE" ] || { echo "downloaded $bytes of $SIZE bytes" >&2; exit 1; }
  o=$(awk -v b="$bytes" -v s="$seconds" 'BEGIN { printf "%.0f", b / s }')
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

# The same download timed by the servers: the test server and vsftpd.
bash "$HERE/server_timed.sh" "$@" || verdict=1
exit $verdict
