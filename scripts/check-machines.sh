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
#     release-repeat
#                the release build (setup.sh build, build/default) instead,
#                whose timing differs from the sanitizers': the watcher and
#                shell suites under `ctest --repeat until-fail:N` (N from
#                CHECK_MACHINES_REPEATS, default 8) with twice the core count
#                in jobs, beside the same CPU load as the loaded runs
#   The loaded runs build build/test if needed; the unset run finds it built.
#   --only RUN keeps just the runs named (repeatable). CTEST-ARGUMENTS go to
#   every run's ctest (after release-repeat's own -R), e.g. `--only unset -R
#   '^Chunker'` for a short trial of the script itself (setup.sh then skips
#   its second-kernel pass).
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

# run NAME COMMAND...: runs COMMAND, logs to build/check-machines/NAME.log,
# and notes the outcome and wall time.
run() {
  local name=$1
  shift
  wanted "$name" || return 0
  local log="$out/$name.log"
  echo "check-machines: $name ..."
  local start end status=0
  start=$(date +%s)
  "$@" >"$log" 2>&1 || status=$?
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

# The suites of the folder watching (the watcher, its event streams, its
# self-check) and of the application's shell, which start and stop watchers
# from several threads; the desktop runner's suites are left out.
watch_suites='IndexWatcherTest|IndexWatcherInotifyTest|IndexWatcherCrashTest|InotifyEventStreamTest|EventDeliveryTest'
watch_suites+='|ChangeScanTest|Watch|WatcherCheck'
shell_suites='AppDelegateStartUp|AppDelegateWindows|AppProcess|AppQuitSignals|CaptionLoop|CommandLine'
shell_suites+='|FileNamesEndToEnd|FolderIndexing|FolderWatching|IndexingRuns|InstanceAdaptorTest|MenuRebuilds'
shell_suites+='|StatusMenuTest|WatchStatusText'

# Builds the release configuration and repeats the watcher and shell suites
# there until one fails, CHECK_MACHINES_REPEATS times at most.
release_repeat() {
  "$here/scripts/setup.sh" build || return
  (cd "$here/build/default" &&
    ctest --output-on-failure --timeout 600 -j "$((2 * cores))" --repeat "until-fail:${CHECK_MACHINES_REPEATS:-8}" \
      -R "^(Seeds/)?($watch_suites|$shell_suites)\." "${ctest_arguments[@]}")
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
for i in 1 2 3; do run "loaded-$i" with_stress "$here/scripts/setup.sh" test "${ctest_arguments[@]}"; done
if wanted two-cores; then
  clone=$(fresh_clone)
  ccache_off=(CCACHE_DISABLE=1)
  [ "${CHECK_MACHINES_CCACHE:-0}" = 1 ] && ccache_off=()
  run two-cores env "${ccache_off[@]}" taskset -c 0,1 "$clone/scripts/setup.sh" test "${ctest_arguments[@]}"
  rm -rf "$clone"
fi
run unset env -u OPENBLAS_CORETYPE "$here/scripts/setup.sh" test "${ctest_arguments[@]}"
run release-repeat with_stress release_repeat

echo
echo "check-machines: wall times (OPENBLAS_CORETYPE=${OPENBLAS_CORETYPE:-unset}, $cores cores${ctest_arguments:+, ctest ${ctest_arguments[*]}})"
printf '  %s\n' "${results[@]}"
exit "$failed"
