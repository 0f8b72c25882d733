# The Windows half of scripts/test: cross-builds with scripts/build-windows
# and runs the core's suites and the window's as Windows programs under
# wine64. Sourced, not run; needs setup.sh.

# The suites that run as Windows programs (each one program, all its cases
# in one Wine process: starting Wine per case would cost more than the cases),
# each with the gtest filter of the cases that run there.
WINDOWS_SUITES=(
  "platform_tests:*"
  "archive_tests:*"
  "patchlist_tests:*"
  "package_tests:*"
  "session_tests:*"
  "tools_tests:*"
  "transport_tests:*"
)
# Each program gets this long before it is stopped; a hang fails the run
# instead of holding it.
WINDOWS_SUITE_TIMEOUT=${WINDOWS_SUITE_TIMEOUT:-600}
# The window's suite runs on a virtual X display of its own and leaves the
# finished window's picture here (docs/ keeps a copy for the README).
WINDOWS_SCREENSHOT=screenshots/window-after-pass-windows

# Runs a gtest program ("$@", its filter included) and, when cases fail, runs
# just those once more (or the whole program when no case failed): Wine
# itself now and then crashes a process as it
# exits (a fault outside our threads, seen once in about a hundred runs), and
# one such crash should not sink the whole run. A retried case is named on
# stderr, so a case that fails for a reason of ours still shows, and still
# fails the run when it fails twice.
run_gtest_with_one_retry() {
  local log
  log=$(mktemp)
  if "$@" 2>&1 | tee "$log"; then
    rm -f "$log"
    return 0
  fi
  local cases
  cases=$(sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_]*\.[A-Za-z0-9_/]*\).*/\1/p' "$log" | sort -u | paste -sd: -)
  rm -f "$log"
  if [ -z "$cases" ]; then
    # Every case passed and the program still failed (it crashed on its
    # way out): the whole program once more.
    echo "scripts/test: retrying under Wine once: $*" >&2
    "$@"
    return
  fi
  echo "scripts/test: retrying under Wine once: $cases" >&2
  local args=() arg
  for arg in "$@"; do
    case "$arg" in --gtest_filter=*) ;; *) args+=("$arg") ;; esac
  done
  "${args[@]}" "--gtest_filter=$cases"
}

stop_wine() {
  local wineserver
  wineserver=$(dirname "$(readlink -f "$1")")/wineserver
  [ -x "$wineserver" ] || wineserver=$(command -v wineserver || true)
  [ -n "$wineserver" ] && WINEPREFIX="$PROJECT_ROOT/build-windows/wine-prefix" "$wineserver" -k 2>/dev/null || true
}

run_windows_tests() {
  "$PROJECT_ROOT/scripts/build-windows"
  local dir="$PROJECT_ROOT/build-windows"
  local wine
  wine=$(sed -n 's/^exec "\(.*\)" "\$@"$/\1/p' "$dir/wine-run")
  # No Wine process may outlive the tests, whatever ends them.
  trap "stop_wine '$wine'" EXIT
  local failed=()
  local entry suite filter
  for entry in "${WINDOWS_SUITES[@]}"; do
    suite=${entry%%:*}
    filter=${entry#*:}
    echo "== $suite.exe under Wine ($filter)" >&2
    if ! run_gtest_with_one_retry timeout --kill-after=10 "$WINDOWS_SUITE_TIMEOUT" "$dir/wine-run" \
      "$dir/bin/$suite.exe" --gtest_brief=1 "--gtest_filter=$filter" </dev/null; then
      failed+=("$suite")
    fi
  done
  # The headless passes: the Linux build's pass tests drive the Windows
  # client under Wine through a script, against the same loopback servers.
  local client="$dir/patchclient-testhosts"
  printf '#!/bin/sh\n# patchclient_testhosts.exe under Wine, for the pass tests.\nexec %s %s "$@"\n' \
    "'$dir/wine-run'" "'$dir/bin/patchclient_testhosts.exe'" >"$client"
  chmod +x "$client"
  local passes="$PROJECT_ROOT/build/bin/app_tests"
  echo "== app_tests' headless passes with patchclient_testhosts.exe under Wine" >&2
  if [ ! -x "$passes" ]; then
    echo "scripts/test: $passes is missing (the Linux build comes first)" >&2
    failed+=(app_tests)
  elif ! PATCHCLIENT_TEST_CLIENT="$client" run_gtest_with_one_retry timeout --kill-after=10 \
    "$WINDOWS_SUITE_TIMEOUT" "$passes" --gtest_brief=1 "--gtest_filter=HeadlessPass.*" </dev/null; then
    failed+=(app_tests)
  fi
  echo "== ui_win32_tests.exe under Wine on a virtual display" >&2
  # Wine's desktop lives as long as its server: one started by the programs
  # above, without a display, would leave the window nowhere to open.
  stop_wine "$wine"
  mkdir -p "$dir/screenshots"
  rm -f "$dir/$WINDOWS_SCREENSHOT.bmp"
  # Wine sees the root of the Unix file system as drive Z:. Its browser
  # control is switched off: without its HTML engine Wine would offer to
  # fetch one, and the window shows the plain notice panel instead.
  if run_gtest_with_one_retry timeout --kill-after=10 "$WINDOWS_SUITE_TIMEOUT" xvfb-run -a -s "-screen 0 1024x768x24" \
    env PATCH_WIN32_SCREENSHOT="Z:$dir/$WINDOWS_SCREENSHOT.bmp" WINEDLLOVERRIDES="ieframe,mshtml,shdocvw=d" \
    "$dir/wine-run" "$dir/bin/ui_win32_tests.exe" --gtest_brief=1 </dev/null; then
    python3 "$PROJECT_ROOT/scripts/lib/bmp-to-png.py" "$dir/$WINDOWS_SCREENSHOT.bmp" "$dir/$WINDOWS_SCREENSHOT.png" ||
      failed+=("the window's screenshot")
  else
    failed+=(ui_win32_tests)
  fi
  stop_wine "$wine"
  trap - EXIT
  if [ ${#failed[@]} -gt 0 ]; then
    echo "scripts/test: failed under Wine: ${failed[*]}" >&2
    return 1
  fi
}
