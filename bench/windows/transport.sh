#!/usr/bin/env bash
# A headless pass of the Windows client under Wine that downloads an archive
# patch from the local test FTP server, against `curl -o /dev/null` of the
# same file from the same server. Whole processes, pairs alternated in one
# run (curl first in odd rounds, the pass first in even ones). Each download
# is timed by the server (its transfer log: from the data connection's start
# to its close), so the pass's other work (the merge) stays out of the
# figure; the pass's wall time is printed beside it. The median of the
# per-round ratios (curl's seconds / the pass's) is the figure.
# Needs BUILD_DIR (a Linux Release build with transport_bench, which makes
# the patch) and the Windows build in build-windows/ (WINDOWS_BUILD_DIR).
#   --quick   32 MiB instead of 256 MiB, 3 rounds instead of 5
# Checks: median ratio >= 0.5.
set -euo pipefail
: "${BUILD_DIR:?set BUILD_DIR to a Linux Release build directory}"
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
WINDOWS_BUILD_DIR=${WINDOWS_BUILD_DIR:-$ROOT/build-windows}
BENCH="$BUILD_DIR/bin/transport_bench"
CLIENT="$WINDOWS_BUILD_DIR/bin/patchclient_testhosts.exe"
WINE_RUN="$WINDOWS_BUILD_DIR/wine-run"
MIB=256
ROUNDS=5
for arg in "$@"; do
  case "$arg" in
    --quick) MIB=32; ROUNDS=3 ;;
  esac
done
for needed in "$BENCH" "$CLIENT" "$WINE_RUN"; do
  [ -e "$needed" ] || { echo "missing $needed" >&2; exit 1; }
done

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  "$(dirname "$(readlink -f "$(sed -n 's/^exec "\(.*\)" "\$@"$/\1/p' "$WINE_RUN")")")/wineserver" -k 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
export no_proxy="127.0.0.1${no_proxy:+,$no_proxy}"
export WINEPREFIX="$WINDOWS_BUILD_DIR/wine-prefix"

WEB="$WORK/web/dunpatch2"
FTP="$WORK/ftp/pub/morvane/DunPatch"
mkdir -p "$WEB" "$FTP" "$WORK/game"
printf allow > "$WEB/patch_allow.txt"
printf '1 bench.dpp\n' > "$WEB/patch2.txt"
"$BENCH" make "$FTP/bench.dpp" "$MIB"
"$BENCH" make "$WORK/main.dpk" 1
SIZE=$(stat -c %s "$FTP/bench.dpp")

start_server() {
  local script=$1 root=$2 portfile=$3
  shift 3
  /usr/bin/python3 "$ROOT/tests/servers/$script" --root "$root" --port 0 "$@" > "$portfile" &
  PIDS+=($!)
  for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.1; done
  [ -s "$portfile" ] || { echo "$script did not start" >&2; exit 1; }
}
LOG="$WORK/transfers.log"
start_server http_server.py "$WORK/web" "$WORK/http.port"
start_server ftp_server.py "$WORK/ftp" "$WORK/ftp.port" --transfer-log "$LOG"
HTTP_PORT=$(head -n1 "$WORK/http.port")
FTP_PORT=$(head -n1 "$WORK/ftp.port")
HOSTS="web=127.0.0.1:$HTTP_PORT;ftp=127.0.0.1:$FTP_PORT;site=127.0.0.1:$HTTP_PORT"

# The seconds of the last download the server logged, checked to be whole.
last_download() {
  local name bytes seconds
  read -r name bytes seconds < <(tail -n1 "$LOG")
  [ "$name" = bench.dpp ] && [ "$bytes" = "$SIZE" ] || { echo "logged: $name $bytes of $SIZE" >&2; exit 1; }
  echo "$seconds"
}
now() { date +%s.%N; }

run_curl() {
  curl -s -o /dev/null "ftp://127.0.0.1:$FTP_PORT/pub/morvane/DunPatch/bench.dpp"
  curl_s=$(last_download)
}
run_pass() {
  rm -f "$WORK/game/dpatch.inf" "$WORK/game/bench.dpp"
  cp "$WORK/main.dpk" "$WORK/game/ddata.dpk"
  local began ended
  began=$(now)
  (cd "$WORK/game" && PATCHCLIENT_TEST_HOSTS="$HOSTS" timeout --kill-after=10 600 "$WINE_RUN" "$CLIENT" \
    --headless --compact=no </dev/null >"$WORK/pass.out" 2>"$WORK/pass.err") ||
    { echo "the pass failed:" >&2; tail -n3 "$WORK/pass.out" "$WORK/pass.err" >&2; exit 1; }
  ended=$(now)
  pass_s=$(last_download)
  pass_wall=$(awk -v a="$began" -v b="$ended" 'BEGIN { printf "%.3f", b - a }')
  [ "$(od -An -tu4 "$WORK/game/dpatch.inf" | tr -d ' ')" = 1 ] || { echo "the pass left no level 1" >&2; exit 1; }
}

# Wine's first start in a fresh prefix makes the prefix; not timed.
PATCHCLIENT_TEST_HOSTS="$HOSTS" timeout 300 "$WINE_RUN" "$CLIENT" --version >/dev/null

ratios=()
walls=()
for round in $(seq "$ROUNDS"); do
  if [ $((round % 2)) -eq 1 ]; then run_curl; run_pass; else run_pass; run_curl; fi
  ratio=$(awk -v c="$curl_s" -v p="$pass_s" 'BEGIN { printf "%.3f", c / p }')
  ratios+=("$ratio")
  walls+=("$pass_wall")
  printf 'round %d: curl %.1f MiB/s, pass under Wine %.1f MiB/s (download %.2f s, whole pass %.2f s), ratio %.2f\n' \
    "$round" "$(awk -v s="$SIZE" -v t="$curl_s" 'BEGIN { print s / t / 1048576 }')" \
    "$(awk -v s="$SIZE" -v t="$pass_s" 'BEGIN { print s / t / 1048576 }')" "$pass_s" "$pass_wall" "$ratio"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
m=$(median "${ratios[@]}")
w=$(median "${walls[@]}")
awk -v size="$SIZE" -v m="$m" -v w="$w" 'BEGIN {
  printf "archive patch download in a headless pass under Wine: %.1f MiB patch\n", size / 1048576
  printf "  median ratio to curl (server-timed): %.2f (need >= 0.50) %s\n", m, (m >= 0.5) ? "PASS" : "FAIL"
  printf "  median whole pass (download, checks, merge): %.2f s\n", w
  exit (m >= 0.5) ? 0 : 1
}'
