#!/usr/bin/env bash
# The download of an archive patch into memory, timed as the FTP server sees
# it, against `curl -o /dev/null` of the same file from the same server: the
# project's test server (its transfer log) and vsftpd (its own log, which
# gives each download's rate). Whole processes, pairs alternated in one run
# (curl first in odd rounds, the transport first in even ones); the median of
# the per-round ratios (curl's seconds / the transport's) is the figure.
# Each round also times curl keeping the bytes in memory (`-o` into a tmpfs
# file), as the transport must: a reference for what holding the patch costs,
# reported beside the figure, with no target of its own.
# Needs BUILD_DIR (a Release build with transport_bench).
#   --quick   32 MiB instead of 256 MiB, 3 rounds instead of 7
# Checks: median ratio >= 0.8 against each server.
set -euo pipefail
: "${BUILD_DIR:?set BUILD_DIR to a Release build directory}"
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BENCH="$(cd "$BUILD_DIR" && pwd)/bin/transport_bench"
MIB=256
ROUNDS=7
for arg in "$@"; do
  case "$arg" in
    --quick) MIB=32; ROUNDS=3 ;;
  esac
done
[ -x "$BENCH" ] || { echo "missing $BENCH" >&2; exit 1; }

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
export no_proxy="127.0.0.1${no_proxy:+,$no_proxy}"

mkdir -p "$WORK/ftp" "$WORK/vsftpd/empty"
chmod 755 "$WORK" "$WORK/ftp" "$WORK/vsftpd/empty"
"$BENCH" make "$WORK/ftp/bench.dpp" "$MIB"
chmod 644 "$WORK/ftp/bench.dpp"
SIZE=$(stat -c %s "$WORK/ftp/bench.dpp")

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_port() {
  local port=$1
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The project's server, logging each transfer's time.
/usr/bin/python3 "$ROOT/tests/servers/ftp_server.py" --root "$WORK/ftp" --port 0 \
  --transfer-log "$WORK/test-server.log" > "$WORK/port" &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
TEST_PORT=$(head -n1 "$WORK/port")
[ -n "$TEST_PORT" ] || { echo "FTP test server did not start" >&2; exit 1; }

# vsftpd, anonymous and read-only, logging each download with its rate.
VSFTPD_PORT=""
if [ -x /usr/sbin/vsftpd ]; then
  VSFTPD_PORT=$(free_port)
  {
    echo "listen=YES"; echo "listen_ipv6=NO"; echo "listen_address=127.0.0.1"; echo "listen_port=$VSFTPD_PORT"
    echo "background=NO"; echo "anonymous_enable=YES"; echo "no_anon_password=YES"; echo "local_enable=NO"
    echo "write_enable=NO"; echo "anon_root=$WORK/ftp"; echo "secure_chroot_dir=$WORK/vsftpd/empty"
    echo "seccomp_sandbox=NO"; echo "xferlog_enable=YES"; echo "xferlog_std_format=NO"; echo "syslog_enable=NO"
    echo "vsftpd_log_file=$WORK/vsftpd.log"
    [ "$(id -u)" -ne 0 ] && echo "run_as_launching_user=YES"
  } > "$WORK/vsftpd/vsftpd.conf"
  /usr/sbin/vsftpd "$WORK/vsftpd/vsftpd.conf" &
  PIDS+=($!)
  wait_port "$VSFTPD_PORT" || { echo "vsftpd did not start" >&2; exit 1; }
else
  echo "vsftpd is not installed; only the test server is measured" >&2
fi

# The seconds of the last download in the server's log.
last_seconds() {
  case "$1" in
    test) tail -n1 "$WORK/test-server.log" | awk '{ print $3 }' ;;
    vsftpd)
      # ... OK DOWNLOAD: Client "127.0.0.1", "/bench.dpp", 268435456 bytes, 612345.67Kbyte/sec
      grep 'OK DOWNLOAD' "$WORK/vsftpd.log" | tail -n1 |
        sed -E 's/.* ([0-9]+) bytes, ([0-9.]+)Kbyte\/sec.*/\1 \2/' |
        awk '{ printf "%.6f\n", $1 / 1024 / $2 }'
      ;;
  esac
}

# A file in memory for curl to keep the bytes in (tmpfs where there is one).
KEEP_DIR=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d -p "$WORK")
cleanup_keep() { rm -rf "$KEEP_DIR"; cleanup; }
trap cleanup_keep EXIT

run_curl() { curl -s -o /dev/null "ftp://127.0.0.1:$1/bench.dpp"; }
run_kept() {
  curl -s -o "$KEEP_DIR/bench.dpp" "ftp://127.0.0.1:$1/bench.dpp"
  rm -f "$KEEP_DIR/bench.dpp"
}
run_ours() {
  local bytes
  read -r bytes _ < <("$BENCH" download "127.0.0.1:$1" bench.dpp)
  [ "$bytes" = "$SIZE" ] || { echo "downloaded $bytes of $SIZE bytes" >&2; exit 1; }
}

median_of() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

status=0
measure() {
  local server=$1 port=$2 ratios="" keptRatios="" round c o k client
  for round in $(seq "$ROUNDS"); do
    # The three clients take turns at going first.
    local order=(curl ours kept)
    order=("${order[@]:$(((round - 1) % 3))}" "${order[@]:0:$(((round - 1) % 3))}")
    for client in "${order[@]}"; do
      case "$client" in
        curl) run_curl "$port"; sleep 0.2; c=$(last_seconds "$server") ;;
        ours) run_ours "$port"; sleep 0.2; o=$(last_seconds "$server") ;;
        kept) run_kept "$port"; sleep 0.2; k=$(last_seconds "$server") ;;
      esac
    done
    ratios="$ratios $(awk -v c="$c" -v o="$o" 'BEGIN { printf "%.3f", c / o }')"
    keptRatios="$keptRatios $(awk -v k="$k" -v o="$o" 'BEGIN { printf "%.3f", k / o }')"
    printf '  %s round %d: curl %.3f s, transport %.3f s, curl into memory %.3f s\n' "$server" "$round" "$c" "$o" "$k"
  done
  local median kept
  median=$(echo "$ratios" | median_of)
  kept=$(echo "$keptRatios" | median_of)
  awk -v s="$server" -v k="$kept" 'BEGIN {
    printf "ftp download timed by %s: transport speed / speed of curl keeping the bytes in memory (median of rounds) %.2f\n", s, k
  }'
  awk -v s="$server" -v m="$median" -v size="$SIZE" 'BEGIN {
    printf "ftp download timed by %s: %.1f MiB, transport speed / curl speed (median of rounds) %.3f (need >= 0.80) %s\n",
      s, size / 1048576, m, (m >= 0.8) ? "PASS" : "FAIL"
    exit (m >= 0.8) ? 0 : 1
  }' || status=1
}

measure test "$TEST_PORT"
[ -n "$VSFTPD_PORT" ] && measure vsftpd "$VSFTPD_PORT"
exit $status
