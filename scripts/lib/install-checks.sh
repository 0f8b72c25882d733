# The checks of the installed programs, run by scripts/test after the suite.
# Sourced, not run; needs setup.sh and a built build/.

# Builds the Debian packages, lints them, checks their dependencies, unpacks
# them into a throw-away root and runs both programs from PATH there.
check_packages() {
  "$PROJECT_ROOT/scripts/package"
  local dir=$PROJECT_ROOT/build/packages
  local dpk_deb client_deb
  dpk_deb=$(ls "$dir"/dpk_*.deb)
  client_deb=$(ls "$dir"/patchclient_*.deb)

  echo "== lintian"
  lintian --allow-root --fail-on error "$dpk_deb" "$client_deb"

  # What a publisher's server installs must not pull in the window's stack.
  local dpk_depends client_depends
  dpk_depends=$(dpkg-deb -f "$dpk_deb" Depends)
  client_depends=$(dpkg-deb -f "$client_deb" Depends)
  if grep -qi 'qt' <<<"$dpk_depends"; then
    echo "scripts/test: the dpk package depends on Qt: $dpk_depends" >&2
    return 1
  fi
  for lib in libcurl4 libqt6webenginewidgets6 libc6; do
    if ! grep -q "$lib" <<<"$client_depends"; then
      echo "scripts/test: the patchclient package does not depend on $lib: $client_depends" >&2
      return 1
    fi
  done
  # Every dependency can be met from the archive (nothing is installed).
  apt-get install --simulate --no-install-recommends "$dpk_deb" "$client_deb" >/dev/null

  echo "== the packages unpacked into a throw-away root"
  local root
  root=$(mktemp -d)
  dpkg -x "$dpk_deb" "$root"
  dpkg -x "$client_deb" "$root"
  # The first line of each program's --version names it and its version; the
  # client's further lines name its compiled-in hosts.
  local versions dpk_version client_version
  dpk_version=$(cd "$root" && PATH="$root/usr/bin:$PATH" dpk --version)
  client_version=$(cd "$root" && PATH="$root/usr/bin:$PATH" patchclient --version)
  versions="${dpk_version%%$'\n'*}"$'\n'"${client_version%%$'\n'*}"
  echo "$versions"
  local want="dpk $(dpkg-deb -f "$dpk_deb" Version)"$'\n'"patchclient $(dpkg-deb -f "$client_deb" Version)"
  if [ "$versions" != "$want" ]; then
    echo "scripts/test: the unpacked programs report '$versions', expected '$want'" >&2
    rm -rf "$root"
    return 1
  fi
  local missing=0
  for path in usr/share/man/man1/dpk.1.gz usr/share/man/man1/patchclient.1.gz \
      usr/share/patchclient/PatchClient/skin.bmp usr/share/applications/patchclient.desktop \
      usr/share/icons/hicolor/scalable/apps/patchclient.svg \
      usr/share/bash-completion/completions/dpk usr/share/bash-completion/completions/patchclient; do
    [ -f "$root/$path" ] || { echo "scripts/test: the packages lack /$path" >&2; missing=1; }
  done
  rm -rf "$root"
  return "$missing"
}

# Runs the headless client's passes and the window's pass as an ordinary user,
# with the web engine's sandbox on. The tests read the build tree and the test
# servers where they are, so each directory above the project is made
# traversable for the run (and put back afterwards).
run_as_ordinary_user() {
  local user=patchclient-test
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/sh "$user"
  fi
  local home
  home=$(getent passwd "$user" | cut -d: -f6)
  local changed=() dir=$PROJECT_ROOT
  while [ "$dir" != / ]; do
    if [ "$(( 0$(stat -c %a "$dir") & 1 ))" -eq 0 ]; then
      chmod o+x "$dir"
      changed+=("$dir")
    fi
    dir=$(dirname "$dir")
  done
  local status=0 work
  work=$(runuser -u "$user" -- mktemp -d)
  # A clean environment: in particular no QTWEBENGINE_DISABLE_SANDBOX.
  local env=(env -i HOME="$home" USER="$user" PATH=/usr/bin:/bin TMPDIR=/tmp QT_QPA_PLATFORM=offscreen
             PATCH_SCREENSHOT_PATH="$work/window-after-pass.png")
  echo "== the headless passes as the ordinary user $user"
  (cd /tmp && runuser -u "$user" -- "${env[@]}" "$PROJECT_ROOT/build/bin/app_tests" \
    --gtest_filter='HeadlessPass.*' --gtest_brief=1) || status=1
  if [ -x "$PROJECT_ROOT/build/bin/ui_tests" ] && \
     ! runuser -u "$user" -- unshare --user --map-root-user true 2>/dev/null; then
    # The web engine's sandbox needs user namespaces that an ordinary user may
    # create; a kernel that forbids them cannot run the sandboxed window at all.
    echo "== the window's pass as the ordinary user $user: skipped, this kernel gives ordinary users no user namespaces for the web engine's sandbox" >&2
  elif [ -x "$PROJECT_ROOT/build/bin/ui_tests" ]; then
    echo "== the window's pass as the ordinary user $user, web engine sandbox on"
    (cd /tmp && runuser -u "$user" -- "${env[@]}" "$PROJECT_ROOT/build/bin/ui_tests" \
      --gtest_filter='EndToEnd.*' --gtest_brief=1) || status=1
  fi
  rm -rf "$work"
  for dir in "${changed[@]}"; do chmod o-x "$dir"; done
  return "$status"
}
