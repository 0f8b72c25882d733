#!/usr/bin/env bash
# The window's benchmarks, each against its baseline in the same run:
#  - first paint of the skinned window against a bare window with one web
#    view (median of several runs each, alternating; target ratio <= 1.5);
#  - the user-interface thread's longest stall while a pass downloads and
#    merges at full speed from loopback servers (target <= 50 ms).
# BUILD_DIR is the release build tree; --quick makes fewer runs and a smaller
# pass. The servers run on Debian's python3 (with python3-pyftpdlib).
set -euo pipefail
: "${BUILD_DIR:?set BUILD_DIR to the release build directory}"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bench="$BUILD_DIR/bin/ui_bench"
runs=7
mib=96
for arg in "$@"; do
  case "$arg" in
    --quick) runs=3; mib=24 ;;
  esac
done
[ -x "$bench" ] || { echo "ui bench: $bench not built (needs PATCH_BUILD_GUI)"; exit 0; }
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# First paint.
mkdir -p "$work/paint"
cp -r "$BUILD_DIR/bin/PatchClient" "$work/paint/"
skin=() bare=()
for ((i = 0; i < runs; i++)); do
  bare+=("$(cd "$work/paint" && "$bench" paint bare 2>/dev/null | tail -1)")
  skin+=("$(cd "$work/paint" && "$bench" paint skin 2>/dev/null | tail -1)")
done
skin_ms=$(printf '%s\n' "${skin[@]}" | median)
bare_ms=$(printf '%s\n' "${bare[@]}" | median)
ratio=$(awk -v s="$skin_ms" -v b="$bare_ms" 'BEGIN {printf "%.2f", s / b}')
echo "first paint: skinned window ${skin_ms} ms, bare window with a web view ${bare_ms} ms (medians of $runs), ratio $ratio (target <= 1.5)"

# Stall during a full-speed pass.
"$bench" prepare "$work/pass" "$mib"
cp -r "$BUILD_DIR/bin/PatchClient" "$work/pass/game/"
start_server() {  # script root -> prints the port
  local out="$work/$(basename "$1").port"
  /usr/bin/python3 "$1" --root "$2" --port 0 >"$out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$out" ] && { head -1 "$out"; return; }
    sleep 0.1
  done
  echo "ui bench: $(basename "$1") did not start" >&2
  exit 1
}
http_port=$(start_server "$root/tests/servers/http_server.py" "$work/pass/web")
ftp_port=$(start_server "$root/tests/servers/ftp_server.py" "$work/pass/ftp")
result=$("$bench" stall "$work/pass" "127.0.0.1:$http_port" "127.0.0.1:$ftp_port" 2>/dev/null | tail -1)
echo "pass of $mib MiB: $result (target longest_stall_ms <= 50)"
