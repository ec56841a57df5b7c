#!/bin/bash
# reopen-costs.sh DB QUERIES -- what a reopen after one changed file costs, and
# whether a reopened retriever answers as a fresh one, on one index (a
# generated one: the changed files are a generated index's), for one build or
# two side by side.
#
# Per round and driver (the drivers alternating, the one measured first
# changing from round to round), with the load beside it:
#   1. The vector snapshot is made current, as a process that opened the
#      index leaves it (a `start` process, the snapshot dated back first so
#      that it writes one), then it and the impact index's file are dated
#      back, so that the measured process writes the impact index it brings
#      up to date at its open, and each build starts from the same files.
#   2. `open DB --again 1 --reopens REOPENS --answers QUERIES`: the first
#      open, then REOPENS reopens back to back, each after one file was
#      indexed again; each reopen's ms, the process's anonymous memory after
#      the first open and after each reopen, its peak resident size, and what
#      the last reopened retriever answers.
#   3. Every driver's fresh process answers QUERIES on the index as it is
#      then (`search --passes 1 --answers`): the reopened answers (from a
#      driver that prints them) and the fresh ones of each driver must be the
#      same, every digit of every score.
# Then per driver: reopen p50 / max over all rounds, anonymous memory after
# the first open and the most during reopens, and their ratio.
#
# Environment: DRIVER (default: the RelWithDebInfo build's quarn_bench_driver),
# BASELINE (another build's driver, measured beside DRIVER), ROUNDS (default
# 2), REOPENS (default 5). The index changes with every run (files indexed
# again); its answers are compared only within one state of it.
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
DB=$(realpath "${1:?usage: reopen-costs.sh DB QUERIES}")
QUERIES=$(realpath "${2:?usage: reopen-costs.sh DB QUERIES}")
DRIVER=${DRIVER:-$REPO/build/default/bench/quarn_bench_driver}
export LC_ALL=C.UTF-8 TZ=UTC

exec /usr/bin/python3 -I - "$DB" "$QUERIES" "${ROUNDS:-2}" "${REOPENS:-5}" "$DRIVER" "${BASELINE:-}" <<'PYEOF'
import glob, os, re, statistics, subprocess, sys, time

db, queries, rounds, reopens, driver, baseline = sys.argv[1:7]
rounds, reopens = int(rounds), int(reopens)
drivers = [("this", driver)] + ([("baseline", baseline)] if baseline else [])

def load():
    return open("/proc/loadavg").read().split()[0]

def run(args):
    """Standard output, and the peak resident MB, of one driver process."""
    out = subprocess.run(["/usr/bin/time", "-f", "peak_kb\t%M"] + args, capture_output=True, text=True, check=True)
    peak = re.search(r"peak_kb\t(\d+)", out.stderr)
    return out.stdout, int(peak.group(1)) / 1024 if peak else 0.0

def values(out, key):
    return [float(line.split("\t")[1]) for line in out.splitlines() if line.startswith(key + "\t")]

def answers(out):
    return [line for line in out.splitlines() if line.startswith("answer\t")]

def date_snapshots_back():
    """The files beside the database dated back, so that the next process writes them when they are stale."""
    for path in glob.glob(glob.escape(db) + ".vectors-*") + glob.glob(glob.escape(db) + ".impact-*"):
        past = time.time() - 120
        os.utime(path, (past, past))

figures = {name: {"reopen": [], "open_anon": [], "reopen_anon": [], "peak": []} for name, _ in drivers}
same = True
for r in range(rounds):
    order = drivers if r % 2 == 0 else drivers[::-1]
    for name, path in order:
        date_snapshots_back()
        run([path, "start", db])
        date_snapshots_back()
        before = load()
        out, peak = run([path, "open", db, "--again", "1", "--reopens", str(reopens), "--answers", queries])
        f = figures[name]
        f["reopen"] += values(out, "reopen_ms")
        f["open_anon"] += values(out, "open_anon_mb")
        f["reopen_anon"] += values(out, "reopen_anon_mb")
        f["peak"].append(peak)
        print(f"round {r + 1} {name}: load {before}; reopen ms " +
              " ".join(f"{v:.0f}" for v in values(out, "reopen_ms")) +
              f"; anon MB after open {values(out, 'open_anon_mb')[0]:.1f}, after reopens " +
              " ".join(f"{v:.1f}" for v in values(out, "reopen_anon_mb")) + f"; peak RSS {peak:.0f} MB", flush=True)
        # What each build answers now: the reopened retriever (a build that
        # has no --answers for `open` prints none) and a fresh process of
        # every build.
        found = [(f"{name} reopened", answers(out))] if answers(out) else []
        date_snapshots_back()
        for other, other_path in drivers:
            found.append((f"{other} fresh", answers(run([other_path, "search", db, queries, "--passes", "1",
                                                          "--answers"])[0])))
        first, lines = found[0]
        for label, other_lines in found[1:]:
            same = same and other_lines == lines
            print(f"  {label} vs {first}: {len(other_lines)} / {len(lines)} answer lines, "
                  + ("the same" if other_lines == lines else "DIFFERENT"), flush=True)

print()
for name, _ in drivers:
    f = figures[name]
    print(f"{name}: reopen p50 {statistics.median(f['reopen']):.0f} ms, max {max(f['reopen']):.0f} ms "
          f"({len(f['reopen'])} reopens); anon after the first open {statistics.median(f['open_anon']):.1f} MB, "
          f"during reopens up to {max(f['reopen_anon']):.1f} MB "
          f"({max(f['reopen_anon']) / statistics.median(f['open_anon']):.1f}x); peak RSS {max(f['peak']):.0f} MB")
print("answers: " + ("all the same" if same else "SOME DIFFER"))
sys.exit(0 if same else 1)
PYEOF
