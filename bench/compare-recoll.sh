#!/bin/bash
# compare-recoll.sh [CORPUS] -- Quarn and Recoll side by side, in one run, on the
# shared desktop-search corpus, measured the same way for both.
#
#   CORPUS   the corpus folder (default /tmp/quarn-bench-corpus); built once with
#            ../shared/bench/make-corpus.sh when its summary file is missing, and
#            reused afterwards.
#
# For each engine, on a fresh copy of the corpus (so the 1% change never touches
# CORPUS): cold index, unchanged re-index, re-index after changing 1% of the files
# (every 100th file in sorted order: text-like files get a line appended, the
# others a new modification time), index size, peak memory of the indexer, and
# the 50 queries of ../shared/bench/queries.txt (a warm-up pass, then 3 timed
# passes) both in one warm process (Quarn through quarn_bench_driver, Recoll
# through python3-recoll) and as one process per query (quarn_bench_driver
# --query, recollq), the latter also with each tool's start-up (a query for a
# word no file holds) subtracted. Recoll runs with a configuration folder of its
# own holding only `topdirs` (no OCR, as shipped; its indexer lowers its own
# priority to nice 19); Quarn with text recognition off, its indexer at nice 19
# too, so that other work on the machine slows both alike. Prints both rows
# and the ratios; writes them to $OUT/summary.txt.
#
# Environment: SHARED_BENCH (default: ../shared/bench beside the repository),
# OUT (default: build/compare-recoll), DRIVER (default: the RelWithDebInfo build's
# quarn_bench_driver, built when missing).
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
SHARED_BENCH=${SHARED_BENCH:-$REPO/../shared/bench}
CORPUS=$(realpath -m "${1:-/tmp/quarn-bench-corpus}")
OUT=${OUT:-$REPO/build/compare-recoll}
DRIVER=${DRIVER:-$REPO/build/default/bench/quarn_bench_driver}
QUERIES=$SHARED_BENCH/queries.txt
export LC_ALL=C.UTF-8 TZ=UTC PYTHONHASHSEED=0
# Recoll's '#!/usr/bin/env python3' filters must find the system python3.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

need=()
command -v recollindex >/dev/null && command -v recollq >/dev/null || need+=(recollcmd)
/usr/bin/python3 -c 'from recoll import recoll' 2>/dev/null || need+=(python3-recoll)
/usr/bin/python3 -c 'import lxml' 2>/dev/null || need+=(python3-lxml)
command -v pdftotext >/dev/null || need+=(poppler-utils)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}" >&2
fi

if [ ! -f "$CORPUS.summary.txt" ]; then
  echo "building the corpus in $CORPUS (about 20 minutes) ..." >&2
  bash "$SHARED_BENCH/make-corpus.sh" "$CORPUS" >&2
fi
if [ ! -x "$DRIVER" ]; then
  (cd "$REPO" && cmake --preset default >&2 && cmake --build --preset default -j3 --target quarn_bench_driver >&2)
fi
mkdir -p "$OUT"

exec /usr/bin/python3 -I - "$CORPUS" "$QUERIES" "$DRIVER" "$OUT" <<'PYEOF'
import json, os, re, shutil, statistics, subprocess, sys, tempfile, time

CORPUS, QUERIES, DRIVER, OUT = sys.argv[1:5]
ENV = dict(os.environ)
ENV.pop("RECOLL_CONFDIR", None)
MB = 1e6
PASSES = 3
NOWHERE = "zzqxjvnonexistentterm"

files = sorted(os.path.relpath(os.path.join(r, f), CORPUS) for r, _, fs in os.walk(CORPUS) for f in fs)
corpus_bytes = sum(os.path.getsize(os.path.join(CORPUS, f)) for f in files)
with open(CORPUS + ".manifest.tsv") as manifest:
    next(manifest)
    text_mb = sum(int(line.split("\t")[3]) for line in manifest) / MB
queries = [line.rstrip("\n") for line in open(QUERIES) if line.strip()]

def pct(xs, p):
    xs = sorted(xs)
    k = (len(xs) - 1) * p / 100.0
    f = int(k); c = min(f + 1, len(xs) - 1)
    return xs[f] + (xs[c] - xs[f]) * (k - f)

def du(path):
    return int(subprocess.run(["du", "-sb", path], capture_output=True, text=True).stdout.split()[0])

def timed(cmd, tag):
    """Runs cmd under /usr/bin/time -v; wall seconds, peak RSS in MB, stdout."""
    tf = os.path.join(OUT, tag + ".time")
    t0 = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-v", "-o", tf] + cmd, capture_output=True, text=True, env=ENV)
    wall = time.perf_counter() - t0
    open(os.path.join(OUT, tag + ".log"), "w").write(r.stdout + r.stderr)
    if r.returncode not in (0, 3):
        sys.exit("%s failed (%d): %s" % (tag, r.returncode, r.stderr[-2000:]))
    rss = next(int(l.split(":")[1]) for l in open(tf) if "Maximum resident set size" in l) / 1024
    return wall, rss, r.stdout

def change_one_percent(work):
    for i, f in enumerate(files[::100]):
        p = os.path.join(work, f)
        if f.endswith((".txt", ".md", ".html", ".htm", ".rst")):
            with open(p, "a") as fh:
                fh.write("\nbenchmarkmarker%04d modified for the incremental test\n" % i)
        else:
            os.utime(p, None)
    time.sleep(1.1)

def per_process(run_one):
    """A warm-up pass, PASSES timed passes, and 50 start-up probes, one process each."""
    for q in queries:
        run_one(q)
    samples = [run_one(q) for _ in range(PASSES) for q in queries]
    run_one(NOWHERE)
    startup = statistics.median(run_one(NOWHERE) for _ in range(50))
    return samples, startup

def process_ms(cmd):
    t0 = time.perf_counter()
    subprocess.run(cmd, capture_output=True, env=ENV)
    return (time.perf_counter() - t0) * 1000

RECOLL_WARM = r'''
import json, sys, time
from recoll import recoll
db = recoll.connect(confdir=sys.argv[1])
queries = [l.rstrip("\n") for l in open(sys.argv[2]) if l.strip()]
def one(q):
    query = db.query()
    t0 = time.perf_counter()
    query.execute(q)
    query.fetchmany(25)
    return (time.perf_counter() - t0) * 1000
for q in queries: one(q)
print(json.dumps([one(q) for _ in range(int(sys.argv[3])) for q in queries]))
'''

def engine(name, work, index, warm, one_query, index_path):
    print("[%s] cold index ..." % name, flush=True)
    res = {}
    res["cold_s"], res["rss_mb"], _ = timed(index(), name + "-cold")
    res["unchanged_s"], _, _ = timed(index(), name + "-unchanged")
    change_one_percent(work)
    res["changed_s"], _, _ = timed(index(), name + "-changed")
    res["index_bytes"] = index_path()
    print("[%s] queries ..." % name, flush=True)
    res["warm"] = warm()
    res["process"], res["startup"] = per_process(one_query)
    res["net"] = [x - res["startup"] for x in res["process"]]
    print("[%s] cold %.1f s, unchanged %.2f s, 1%% changed %.2f s" %
          (name, res["cold_s"], res["unchanged_s"], res["changed_s"]), flush=True)
    return res

results = {}
scratch = tempfile.mkdtemp(prefix="compare-recoll-")
try:
    # Quarn
    work = os.path.join(scratch, "quarn", "corpus")
    os.makedirs(os.path.dirname(work))
    subprocess.run(["cp", "-a", CORPUS, work], check=True)
    db = os.path.join(scratch, "quarn", "db", "index.sqlite")
    os.makedirs(os.path.dirname(db))
    def quarn_warm():
        out = subprocess.run([DRIVER, "search", db, QUERIES, "--passes", str(PASSES)],
                             capture_output=True, text=True, check=True).stdout
        return [float(x) for l in out.splitlines() if l.startswith("query\t") for x in l.split("\t")[3:]]
    subprocess.run(["sync"])
    quarn_index = ["nice", "-n", "19", DRIVER, "index", db, work, "--ocr-pages", "0"]
    results["quarn"] = engine("quarn", work, lambda: quarn_index, quarn_warm,
                              lambda q: process_ms([DRIVER, "search", db, "--query", q]),
                              lambda: du(os.path.dirname(db)))
    shutil.rmtree(work)
    # Recoll
    work = os.path.join(scratch, "recoll", "corpus")
    conf = os.path.join(scratch, "recoll", "conf")
    os.makedirs(conf)
    subprocess.run(["cp", "-a", CORPUS, work], check=True)
    open(os.path.join(conf, "recoll.conf"), "w").write("topdirs = %s\n" % work)
    def recoll_warm():
        out = subprocess.run(["/usr/bin/python3", "-c", RECOLL_WARM, conf, QUERIES, str(PASSES)],
                             capture_output=True, text=True, check=True, env=ENV).stdout
        return json.loads(out)
    subprocess.run(["sync"])
    results["recoll"] = engine("recoll", work, lambda: ["recollindex", "-c", conf], recoll_warm,
                               lambda q: process_ms(["recollq", "-c", conf, "-n", "0-24", q]),
                               lambda: du(os.path.join(conf, "xapiandb")))
finally:
    shutil.rmtree(scratch, ignore_errors=True)

# ------------------------------------------------------------------ summary
n = len(files)
def row(label, key, fmt="%.2f", better="higher"):
    q, r = key(results["quarn"]), key(results["recoll"])
    ratio = q / r if r else float("nan")
    return "%-40s %12s %12s %10.2f  (%s is better)" % (label, fmt % q, fmt % r, ratio, better)
rows = [
    "corpus: %s, %d files, %.1f MB on disk, %.1f MB of text; %d queries x %d passes" %
    (CORPUS, n, corpus_bytes / MB, text_mb, len(queries), PASSES),
    "%-40s %12s %12s %10s" % ("metric", "Quarn", "Recoll", "Q / R"),
    row("cold index s", lambda x: x["cold_s"], better="lower"),
    row("cold files/s", lambda x: n / x["cold_s"], "%.0f"),
    row("cold MB/s (disk bytes)", lambda x: corpus_bytes / MB / x["cold_s"]),
    row("cold MB/s (text)", lambda x: text_mb / x["cold_s"]),
    row("unchanged re-index s", lambda x: x["unchanged_s"], better="lower"),
    row("1%%-changed re-index s (%d files)" % len(files[::100]), lambda x: x["changed_s"], better="lower"),
    row("index MB", lambda x: x["index_bytes"] / MB, "%.1f", "lower"),
    row("index bytes per MB of text", lambda x: x["index_bytes"] / text_mb, "%.0f", "lower"),
    row("indexer peak RSS MB", lambda x: x["rss_mb"], "%.0f", "lower"),
    row("warm query p50 ms (one process)", lambda x: pct(x["warm"], 50), better="lower"),
    row("warm query p95 ms (one process)", lambda x: pct(x["warm"], 95), better="lower"),
    row("query p50 ms (process per query)", lambda x: pct(x["process"], 50), better="lower"),
    row("query p95 ms (process per query)", lambda x: pct(x["process"], 95), better="lower"),
    row("process start-up ms", lambda x: x["startup"], better="lower"),
    row("query p50 ms (minus start-up)", lambda x: pct(x["net"], 50), better="lower"),
    row("query p95 ms (minus start-up)", lambda x: pct(x["net"], 95), better="lower"),
]
text = "\n".join(rows) + "\n"
open(os.path.join(OUT, "summary.txt"), "w").write(text)
json.dump(results, open(os.path.join(OUT, "results.json"), "w"), indent=1)
print(text)
PYEOF
