#!/usr/bin/env bash
# check-machines.sh [--only RUN]... [CTEST-ARGUMENTS...]
#   runs the README's test command (scripts/setup.sh test, the command CI
#   runs) under each condition in which the machines CI runs on differ, one
#   after the other, and prints the wall time of each:
#     loaded-1, loaded-2, loaded-3
#                beside a CPU load of twice the core count (stress-ng --cpu),
#                started for that run alone and stopped when it ends
#     two-cores  on cores 0 and 1 only (taskset -c 0,1), in a fresh clone of
#                the committed HEAD with ccache off, so that its time includes
#                the whole build, as on a new two-core CI machine; setup.sh
#                there sees two processors and builds and tests with two jobs
#     unset      OPENBLAS_CORETYPE unset: OpenBLAS picks the kernel for the CPU
#   The loaded runs build build/test if needed; the last runs find it built.
#   --only RUN keeps just the runs named (repeatable). CTEST-ARGUMENTS go to
#   every run's setup.sh test, e.g. `--only unset -R '^Chunker'` for a short
#   trial of the script itself (setup.sh then skips its second-kernel pass).
#   CHECK_MACHINES_CCACHE=1 keeps ccache on in the two-core clone (a trial).
# A check for developers, not part of CI. It installs stress-ng (Debian) when
# missing, as a check-only tool that the project itself never needs. Logs go
# to build/check-machines/RUN.log.
# Exit status: 0 iff every run passed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
out="$here/build/check-machines"
stress_pid=

only=()
while [ $# -gt 0 ] && [ "$1" = --only ]; do
  [ $# -ge 2 ] || { echo "usage: check-machines.sh [--only RUN]... [CTEST-ARGUMENTS...]" >&2; exit 2; }
  only+=("$2")
  shift 2
done
ctest_arguments=("$@")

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
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q stress-ng ||
    { "${sudo[@]}" apt-get update -q && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q stress-ng; }
}

wanted() {
  [ ${#only[@]} -eq 0 ] && return 0
  local name
  for name in "${only[@]}"; do [ "$name" = "$1" ] && return 0; done
  return 1
}

results=()
failed=0

# run NAME TREE COMMAND...: runs TREE's setup.sh test through COMMAND, logs to
# build/check-machines/NAME.log, and notes the outcome and wall time.
run() {
  local name=$1 tree=$2
  shift 2
  wanted "$name" || return 0
  local log="$out/$name.log"
  echo "check-machines: $name ..."
  local start end status=0
  start=$(date +%s)
  "$@" "$tree/scripts/setup.sh" test "${ctest_arguments[@]}" >"$log" 2>&1 || status=$?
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

# A fresh clone of the committed HEAD, as CI's, for the two-core run; kept
# inside the tree so that ccache (when on) sees the same relative paths.
fresh_clone() {
  local clone="$out/two-cores-clone"
  rm -rf "$clone"
  git -C "$here" clone -q --no-hardlinks "$here" "$clone"
  git -C "$clone" checkout -q "$(git -C "$here" rev-parse HEAD)"
  echo "$clone"
}

mkdir -p "$out"
ensure_stress_ng
for i in 1 2 3; do run "loaded-$i" "$here" with_stress env; done
if wanted two-cores; then
  clone=$(fresh_clone)
  ccache_off=(CCACHE_DISABLE=1)
  [ "${CHECK_MACHINES_CCACHE:-0}" = 1 ] && ccache_off=()
  run two-cores "$clone" env "${ccache_off[@]}" taskset -c 0,1
  rm -rf "$clone"
fi
run unset "$here" env -u OPENBLAS_CORETYPE

echo
echo "check-machines: wall times (OPENBLAS_CORETYPE=${OPENBLAS_CORETYPE:-unset}, $cores cores${ctest_arguments:+, ctest ${ctest_arguments[*]}})"
printf '  %s\n' "${results[@]}"
exit "$failed"
