#!/bin/bash
# retriever-scaling.sh [SIZE...] -- how the search's opening, the first answer
# of a fresh process, warm queries and the warm process's memory grow with the
# index, on generated indexes (the search timings' GeneratedIndex: SIZE files
# of CHUNKS chunks of 200 words each, random 256-dim vectors).
#
#   SIZE   files of one index (default: 10000 50000 100000). Each index is
#          made once under WORK and reused; the 100,000-file one takes long.
#
# Per size and driver, printed as one table per size:
#   open ms          `quarn_bench_driver open DB` in a new process: the store
#                    and a preloaded retriever, as the application's first
#                    search opens them (its open_ms; median of RUNS processes)
#   first answer ms  the wall time of one process per query (`search DB
#                    --query Q`, the queries in turn): p50 and p95 of RUNS
#   warm p50/p95 ms  one process answering the 50 queries, 3 timed passes
#   RSS MB           that warm process's resident memory once its queries are
#                    done (it then idles): anonymous (its own), file-backed
#                    (mapped files and libraries, the page cache's), and peak,
#                    then by kind from its mappings (process_memory.py): the
#                    vector snapshot, the impact index, the database,
#                    libraries, the heap, other anonymous memory, ...; and
#                    what malloc holds in use and the store connection's
#                    SQLite page cache, as the driver reports them
#
# Environment: DRIVER (default: the RelWithDebInfo build's quarn_bench_driver),
# BASELINE (another build's driver, measured beside DRIVER: the processes of
# both alternate, each on its own copy of the index, since the files each
# keeps beside the database may differ), GENERATOR (the driver that makes the
# indexes, with `generate`; default DRIVER), WORK (default /tmp/quarn-scaling),
# CHUNKS (default 6), RUNS (default 20).
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
DRIVER=${DRIVER:-$REPO/build/default/bench/quarn_bench_driver}
GENERATOR=${GENERATOR:-$DRIVER}
WORK=${WORK:-/tmp/quarn-scaling}
export LC_ALL=C.UTF-8 TZ=UTC
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(10000 50000 100000)

exec /usr/bin/python3 -I - "$REPO/bench" "$WORK" "${CHUNKS:-6}" "${RUNS:-20}" "$GENERATOR" "$DRIVER" "${BASELINE:-}" \
    "${SIZES[@]}" <<'PYEOF'
import contextlib, os, shutil, sqlite3, statistics, subprocess, sys, time

sys.path.insert(0, sys.argv[1])
from process_memory import idle_memory

work, chunks, runs, generator, driver, baseline = sys.argv[2:8]
chunks, runs = int(chunks), int(runs)
sizes = [int(s) for s in sys.argv[8:]]
drivers = [("this", driver)] + ([("baseline", baseline)] if baseline else [])

def lines_of(out):
    return [l.split("\t") for l in out.splitlines()]

def made(size):
    """The generated index of `size` files, made once."""
    folder = os.path.join(work, str(size))
    db = os.path.join(folder, "index.sqlite")
    if not os.path.exists(db + ".queries.txt"):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        print("making the index of %d files ..." % size, flush=True)
        out = subprocess.run([generator, "generate", db, str(size), str(chunks)], check=True, capture_output=True,
                             text=True).stdout
        print("  made in %s s" % lines_of(out)[-1][1], flush=True)
    return db

def copy_for(db, label):
    """A copy of the database for one driver, warmed: its snapshot and impact index written."""
    folder = os.path.join(os.path.dirname(db), label)
    copy = os.path.join(folder, "index.sqlite")
    if not os.path.exists(copy):
        os.makedirs(folder, exist_ok=True)
        shutil.copy(db, copy)
    return copy

def keeps_its_files(db):
    names = os.listdir(os.path.dirname(db))
    return any(".vectors-" in n for n in names) and any(n.endswith(".impact-fts_chunks") for n in names)

def warm_up(exe, db, queries):
    # The first processes write the vector snapshot and build the impact
    # index in the background; they are given time until both are there,
    # longer each time (a 100,000-file index takes some 20 s).
    for idle in (15, 30, 60, 120, 240):
        subprocess.run([exe, "search", db, queries, "--passes", "1", "--idle", str(idle)], check=True,
                       capture_output=True)
        if keeps_its_files(db):
            return
    sys.exit("%s kept no snapshot or impact index beside %s" % (exe, db))

def warm(exe, db, queries):
    """Warm times of every query and pass, and the memory once the queries are done."""
    proc = subprocess.Popen([exe, "search", db, queries, "--passes", "3", "--idle", "6"], stdout=subprocess.PIPE,
                            text=True)
    # Its queries are done once it uses no CPU (it idles).
    memory = idle_memory(proc)
    out, _ = proc.communicate()
    times = [float(t) for l in lines_of(out) if l[0] == "query" for t in l[3:]]
    for l in lines_of(out):
        if l[0] in ("malloc_in_use_kb", "sqlite_cache_kb"):
            memory[l[0]] = int(l[1])
    return times, memory

def chunk_count(db):
    # Counted, not size * CHUNKS: WORK may hold an index of real files.
    with contextlib.closing(sqlite3.connect("file:%s?mode=ro" % db, uri=True)) as connection:
        return connection.execute("SELECT count(*) FROM chunks").fetchone()[0]

def percentile(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(p / 100 * (len(xs) - 1))))]

def wall_ms(cmd):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, capture_output=True)
    return (time.perf_counter() - t0) * 1000

def open_ms(exe, db):
    out = subprocess.run([exe, "open", db], check=True, capture_output=True, text=True).stdout
    return next(float(l[1]) for l in lines_of(out) if l[0] == "open_ms")

load = os.getloadavg()
print("load %.1f %.1f %.1f, %d processors" % (load + (os.cpu_count(),)), flush=True)
for size in sizes:
    db = made(size)
    queries = [q for q in open(db + ".queries.txt").read().splitlines() if q]
    copies = {label: copy_for(db, label) for label, _ in drivers}
    for label, exe in drivers:
        warm_up(exe, copies[label], db + ".queries.txt")
    figures = {label: {"open": [], "first": []} for label, _ in drivers}
    # The processes of the drivers alternate, so that load on the machine
    # falls on both alike.
    for run in range(runs):
        for label, exe in drivers:
            figures[label]["open"].append(open_ms(exe, copies[label]))
            figures[label]["first"].append(wall_ms([exe, "search", copies[label], "--query", queries[run % len(queries)]]))
    for label, exe in drivers:
        figures[label]["warm"], figures[label]["memory"] = warm(exe, copies[label], db + ".queries.txt")
    load = os.getloadavg()
    print("\n%d files, %d chunks (load %.1f)" % (size, chunk_count(db), load[0]))
    print("%-28s" % "" + "".join("%14s" % label for label, _ in drivers))
    def row(name, value, fmt="%.0f"):
        print("%-28s" % name + "".join("%14s" % (fmt % value(figures[label])) for label, _ in drivers))
    row("open ms (new process)", lambda f: statistics.median(f["open"]))
    row("first answer p50 ms", lambda f: percentile(f["first"], 50))
    row("first answer p95 ms", lambda f: percentile(f["first"], 95))
    row("warm p50 ms", lambda f: percentile(f["warm"], 50), "%.1f")
    row("warm p95 ms", lambda f: percentile(f["warm"], 95), "%.1f")
    row("warm RSS MB", lambda f: f["memory"].get("VmRSS", 0) / 1024)
    row("warm RSS anonymous MB", lambda f: f["memory"].get("RssAnon", 0) / 1024)
    row("warm RSS file-backed MB", lambda f: f["memory"].get("RssFile", 0) / 1024)
    row("warm RSS peak MB", lambda f: f["memory"].get("VmHWM", 0) / 1024)
    row("  malloc in use MB", lambda f: f["memory"].get("malloc_in_use_kb", 0) / 1024, "%.1f")
    row("  SQLite page cache MB", lambda f: f["memory"].get("sqlite_cache_kb", 0) / 1024, "%.1f")
    kinds = sorted({k for label, _ in drivers for k in figures[label]["memory"].get("kinds", {})})
    for kind in kinds:
        row("  resident %s MB" % kind, lambda f, kind=kind: f["memory"].get("kinds", {}).get(kind, 0) / 1024, "%.1f")
    sys.stdout.flush()
PYEOF
