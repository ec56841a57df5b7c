#!/usr/bin/env bash
# check-machines.sh: runs the README's test command (scripts/setup.sh test,
# the command CI runs) under each condition in which the machines CI runs on
# differ, one after the other, and prints the wall time of each:
#   own        this machine's own environment, as invoked
#   unset      OPENBLAS_CORETYPE unset: OpenBLAS picks the kernel for the CPU
#   loaded     beside a CPU load of twice the core count (stress-ng --cpu),
#              started for that run alone and stopped when it ends
#   two-cores  on cores 0 and 1 only (taskset -c 0,1): setup.sh sees two
#              processors and builds and tests with two jobs
# The first run builds build/test if needed; the others find it built.
# A check for developers, not part of CI. It installs stress-ng (Debian) when
# missing, as a check-only tool that the project itself never needs.
# Exit status: 0 iff every run passed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
stress_pid=

stop_stress() {
  if [ -n "$stress_pid" ]; then
    kill "$stress_pid" 2>/dev/null || true
    wait "$stress_pid" 2>/dev/null || true
    stress_pid=
  fi
}
trap stop_stress EXIT

ensure_stress_ng() {
  command -v stress-ng >/dev/null && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q stress-ng
}

results=()
failed=0

# run NAME COMMAND...: runs setup.sh test through COMMAND, logs to
# build/check-machines/NAME.log, and notes the outcome and wall time.
run() {
  local name=$1; shift
  local log="$here/build/check-machines/$name.log"
  mkdir -p "$(dirname "$log")"
  echo "check-machines: $name ..."
  local start end status=0
  start=$(date +%s)
  "$@" "$here/scripts/setup.sh" test >"$log" 2>&1 || status=$?
  end=$(date +%s)
  local outcome=passed
  [ "$status" -eq 0 ] || { outcome="FAILED ($status), see $log"; failed=1; }
  results+=("$(printf '%-10s %4d min %02d s  %s' "$name" $(((end - start) / 60)) $(((end - start) % 60)) "$outcome")")
  grep -E 'tests passed|tests failed' "$log" | sed 's/^/    /' || true
}

with_stress() {
  stress-ng --cpu "$((2 * cores))" --timeout 3h --quiet &
  stress_pid=$!
  local status=0
  "$@" || status=$?
  stop_stress
  return "$status"
}

ensure_stress_ng
run own env
run unset env -u OPENBLAS_CORETYPE
run loaded with_stress env
run two-cores taskset -c 0,1

echo
echo "check-machines: wall times (OPENBLAS_CORETYPE=${OPENBLAS_CORETYPE:-unset}, $cores cores)"
printf '  %s\n' "${results[@]}"
exit "$failed"
