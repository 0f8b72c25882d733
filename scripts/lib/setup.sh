# Shared set-up for the scripts: Debian packages the project needs, and a
# configured build tree. Sourced, not run.

PROJECT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

# Everything the build, the tests, the demo and the fuzzers use.
PATCH_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  zlib1g-dev libcurl4-openssl-dev nlohmann-json3-dev
  libsodium-dev minisign
  qt6-base-dev qt6-webengine-dev libgl-dev
  python3 python3-pyftpdlib curl
  xvfb xauth locales fonts-nanum
  clang libclang-rt-14-dev
  scdoc dpkg-dev file lintian
  vsftpd nginx
)

# Server programs the tests and the bench start themselves on loopback, with
# configuration files of their own; their system services must not start
# (and take ports 21 and 80) when apt installs them.
SERVICE_PACKAGES=(vsftpd nginx)

# The Windows cross build (scripts/build-windows) and running its programs
# under Wine (the tests in scripts/test).
PATCH_WINDOWS_PACKAGES=(
  cmake ninja-build g++-mingw-w64-x86-64 libz-mingw-w64-dev
  googletest nlohmann-json3-dev wine64 python3 python3-pyftpdlib curl
  xvfb xauth
)

# Installs the packages that are missing, with apt-get update first. Does
# nothing when everything is there, so repeated runs stay fast.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # A policy that refuses every service start, in place only while apt runs
  # when the system has none of its own.
  local policy=/usr/sbin/policy-rc.d guard="" service=""
  for pkg in "${missing[@]}"; do
    if [[ " ${SERVICE_PACKAGES[*]} " == *" $pkg "* ]]; then service=1; fi
  done
  if [ -n "$service" ] && [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null && $sudo chmod 755 "$policy" && guard=1
  fi
  local status=0
  $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends \
    "${missing[@]}" || status=$?
  if [ -n "$guard" ]; then $sudo rm -f "$policy"; fi
  return $status
}

# configure_and_build BUILD_DIR [cmake options...]
configure_and_build() {
  local dir=$1; shift
  cmake -S "$PROJECT_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}
