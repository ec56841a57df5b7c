#!/usr/bin/env bash
# setup.sh run|test|build [extra ctest arguments]
#   build  installs the missing Debian packages of scripts/packages.txt and builds
#          the default configuration (RelWithDebInfo) into build/default.
#   run    as build, then starts the application.
#   test   installs what is missing, builds the sanitizer configuration
#          (AddressSanitizer + UndefinedBehaviorSanitizer) into build/test and runs
#          every test through CTest; the exit status is CTest's.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-build}
[ $# -gt 0 ] && shift

install_missing() {
  local missing=()
  while read -r pkg; do
    pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
    [ -n "$pkg" ] || continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done < "$here/scripts/packages.txt"
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
}

jobs() { nproc 2>/dev/null || echo 2; }

configure_and_build() {
  local preset=$1
  cmake --preset "$preset" -S "$here" >/dev/null
  cmake --build --preset "$preset" -j "$(jobs)"
}

install_missing
case "$mode" in
  build) configure_and_build default ;;
  run)
    configure_and_build default
    exec "$here/build/default/bin/quarn-app" ;;
  test)
    configure_and_build test
    cd "$here/build/test"
    exec ctest --output-on-failure --timeout 600 -j "$(jobs)" "$@" ;;
  *) echo "usage: setup.sh run|test|build" >&2; exit 2 ;;
esac
