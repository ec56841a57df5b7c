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
# --query, recollq), the latter also with each tool's start-up subtracted: a
# process that starts and opens the index as a query's process does, and
# answers nothing that costs (quarn_bench_driver start: the store and a
# preloaded retriever, what a first query loads; recollq for a word no file
# holds: the database and one empty lookup). A Quarn query for such a word
# is no probe: its vector search still finds and scores neighbours. Recoll runs with a configuration folder of its
# own holding only `topdirs` (no OCR, as shipped; its indexer lowers its own
# priority to nice 19); Quarn with text recognition off, its indexer at nice 19
# too, so that other work on the machine slows both alike. The warm process also
# answers a few filter (ext:, in:, type:), CJK and mixed-script queries; its
# rows are split by query class (rare word, common word -- a word in at least
# 1% of the files by Recoll's count --, words, phrase, filter, CJK, mixed
# script), and it reports its peak memory, its resident memory once it idles
# after its queries (all of it, its own, anonymous, part, and the file-backed
# rest: mapped files and libraries, which the page cache keeps or drops), and the
# CPU time it uses while it waits 10 s after its queries. Opening: a new
# process opens the index (Quarn: the store and a preloaded retriever, as the
# application's first search; Recoll: a connection and a query for a word no
# file holds); reopen: after one file was changed and indexed again, Quarn opens
# a new retriever over its open store, taking over from the one it opened
# before the indexing run (in the same process, the run on a connection of its
# own), as the application does after every index change, and Recoll a new
# connection.
# Prints both rows and the ratios; writes them to $OUT/summary.txt.
#
# Locale: Quarn runs under LC_ALL=C.UTF-8. Recoll runs under en_US.UTF-8 when
# the system has that locale, else under C.UTF-8 with `aspellLanguage = en` in
# its configuration: under C.UTF-8 alone Recoll cannot build its spelling
# dictionary, which slows many of its queries. The summary says which was used.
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

exec /usr/bin/python3 -I - "$CORPUS" "$QUERIES" "$DRIVER" "$OUT" "$REPO/bench" <<'PYEOF'
import json, os, re, shutil, statistics, subprocess, sys, tempfile, time

CORPUS, QUERIES, DRIVER, OUT = sys.argv[1:5]
sys.path.insert(0, sys.argv[5])
from process_memory import idle_memory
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

def timed(cmd, tag, env=ENV, idle=None):
    """Runs cmd under /usr/bin/time -v; wall seconds, peak RSS in MB, stdout.
    With a dict `idle`, fills it with the process's memory once it idles
    (process_memory.idle_memory)."""
    tf = os.path.join(OUT, tag + ".time")
    t0 = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-v", "-o", tf] + cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env)
    if idle is not None:
        idle.update(idle_memory(proc))
    stdout, stderr = proc.communicate()
    wall = time.perf_counter() - t0
    open(os.path.join(OUT, tag + ".log"), "w").write(stdout + stderr)
    if proc.returncode not in (0, 3):
        sys.exit("%s failed (%d): %s" % (tag, proc.returncode, stderr[-2000:]))
    rss = next(int(l.split(":")[1]) for l in open(tf) if "Maximum resident set size" in l) / 1024
    return wall, rss, stdout

def change_one_percent(work):
    for i, f in enumerate(files[::100]):
        p = os.path.join(work, f)
        if f.endswith((".txt", ".md", ".html", ".htm", ".rst")):
            with open(p, "a") as fh:
                fh.write("\nbenchmarkmarker%04d modified for the incremental test\n" % i)
        else:
            os.utime(p, None)
    time.sleep(1.1)

def per_process(run_one, start_up):
    """A warm-up pass, PASSES timed passes, and 50 start-up probes, one process each.

    start_up() is one process that starts and opens the index as run_one's
    processes do before their query, and answers nothing that costs."""
    for q in queries:
        run_one(q)
    samples = [run_one(q) for _ in range(PASSES) for q in queries]
    start_up()
    startup = statistics.median(start_up() for _ in range(50))
    return samples, startup

def process_ms(cmd, env=ENV):
    t0 = time.perf_counter()
    subprocess.run(cmd, capture_output=True, env=env)
    return (time.perf_counter() - t0) * 1000

def has_locale(name):
    names = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower().split()
    return name.lower().replace("utf-8", "utf8") in names

RECOLL_ENV = dict(ENV)
if has_locale("en_US.UTF-8"):
    RECOLL_ENV["LC_ALL"] = "en_US.UTF-8"
    RECOLL_LOCALE, RECOLL_CONF_EXTRA = "en_US.UTF-8", ""
else:
    RECOLL_LOCALE, RECOLL_CONF_EXTRA = "C.UTF-8, aspellLanguage = en", "aspellLanguage = en\n"

RECOLL_WARM = r'''
import json, resource, sys, time
from recoll import recoll
db = recoll.connect(confdir=sys.argv[1])
queries = [l.rstrip("\n") for l in open(sys.argv[2]) if l.strip()]
counts = {}
def one(q):
    query = db.query()
    t0 = time.perf_counter()
    counts[q] = query.execute(q)
    query.fetchmany(25)
    return (time.perf_counter() - t0) * 1000
for q in queries: one(q)
times = [[] for _ in queries]
for _ in range(int(sys.argv[3])):
    for i, q in enumerate(queries): times[i].append(one(q))
def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return (u.ru_utime + u.ru_stime) * 1000
before = cpu()
time.sleep(int(sys.argv[4]))
print(json.dumps({"times": times, "counts": [counts[q] for q in queries], "idle_cpu_ms": cpu() - before}))
'''

RECOLL_OPEN = r'''
import sys, time
t0 = time.perf_counter()
from recoll import recoll
db = recoll.connect(confdir=sys.argv[1])
query = db.query()
query.execute(sys.argv[2])
print((time.perf_counter() - t0) * 1000)
'''

IDLE_S = 10
# Queries of three classes the benchmark's 50 lack, as (Quarn, Recoll) pairs:
# filters (both read ext:; Quarn's in: and type: are Recoll's dir: and mime:),
# CJK words, and Latin words inside CJK text.
EXTRA = [("ext:md install",) * 2, ("ext:html license",) * 2, ("ext:txt copyright",) * 2,
         ("ext:pdf report",) * 2, ("ext:md configuration",) * 2,
         ("in:docs install", "dir:docs install"), ("type:pdf report", "mime:application/pdf report"),
         ("in:docs ext:md", "dir:docs ext:md"), ("type:text ext:md in:docs license", "ext:md dir:docs license"),
         ("文档",) * 2, ("日本語",) * 2, ("中文",) * 2, ("설치",) * 2, ("ドキュメント",) * 2,
         ("Linuxの",) * 2, ("安装Python",) * 2, ("Dockerの設定",) * 2, ("GitHub上的",) * 2]
ALL_QUERIES = os.path.join(OUT, "queries-with-classes.txt")
open(ALL_QUERIES, "w").write("\n".join(queries + [q for q, _ in EXTRA]) + "\n")
ALL_QUERIES_RECOLL = os.path.join(OUT, "queries-with-classes-recoll.txt")
open(ALL_QUERIES_RECOLL, "w").write("\n".join(queries + [r for _, r in EXTRA]) + "\n")

def query_class(q, count):
    if any(word.split(":")[0] in ("ext", "in", "type") for word in q.split() if ":" in word):
        return "filter"
    if any(ord(c) >= 0x2E80 for c in q):
        return "mixed script" if any(c.isascii() and c.isalpha() for c in q) else "CJK"
    if q.startswith('"'):
        return "phrase"
    if " " in q:
        return "words"
    return "common word" if count >= 0.01 * len(files) else "rare word"

def change_one_file(work):
    for f in files:
        if f.endswith((".txt", ".md")):
            with open(os.path.join(work, f), "a") as fh:
                fh.write("\nbenchmarkreopen one changed file\n")
            break
    time.sleep(1.1)

def engine(name, work, index, warm, one_query, start_up, index_path, opening, reopening, env=ENV):
    """opening(): open ms of a new process, as a dict; reopening(): the ms of
    a reopen after one file was changed (and indexed again)."""
    print("[%s] cold index ..." % name, flush=True)
    res = {}
    res["cold_s"], res["rss_mb"], _ = timed(index(), name + "-cold", env)
    res["unchanged_s"], _, _ = timed(index(), name + "-unchanged", env)
    change_one_percent(work)
    res["changed_s"], _, _ = timed(index(), name + "-changed", env)
    res["index_bytes"] = index_path()
    print("[%s] queries ..." % name, flush=True)
    res.update(warm())
    res["warm"] = [t for times in res["warm_times"][:len(queries)] for t in times]
    res["process"], res["startup"] = per_process(one_query, start_up)
    res["net"] = [x - res["startup"] for x in res["process"]]
    res["open_ms"] = opening()["open_ms"]
    change_one_file(work)
    res["reopen_ms"] = reopening()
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
        idle = {}
        _, rss, out = timed([DRIVER, "search", db, ALL_QUERIES, "--passes", str(PASSES), "--idle", str(IDLE_S)],
                            "quarn-warm", idle=idle)
        lines = [l.split("\t") for l in out.splitlines()]
        value = lambda key: next(float(l[1]) for l in lines if l[0] == key)
        return {"warm_times": [[float(x) for x in l[3:]] for l in lines if l[0] == "query"],
                "warm_rss_mb": rss, "idle_cpu_ms": value("idle_cpu_ms"), "idle_memory": idle}
    def quarn_opening(*reindexed):
        out = subprocess.run([DRIVER, "open", db, *reindexed], capture_output=True, text=True, check=True,
                             env=ENV).stdout
        return {k: float(v) for k, v in (l.split("\t") for l in out.splitlines())}
    subprocess.run(["sync"])
    quarn_index = ["nice", "-n", "19", DRIVER, "index", db, work, "--ocr-pages", "0"]
    results["quarn"] = engine("quarn", work, lambda: quarn_index, quarn_warm,
                              lambda q: process_ms([DRIVER, "search", db, "--query", q]),
                              lambda: process_ms([DRIVER, "start", db]),
                              lambda: du(os.path.dirname(db)), quarn_opening,
                              lambda: quarn_opening(work, "--ocr-pages", "0")["reopen_ms"])
    shutil.rmtree(work)
    # Recoll
    work = os.path.join(scratch, "recoll", "corpus")
    conf = os.path.join(scratch, "recoll", "conf")
    os.makedirs(conf)
    subprocess.run(["cp", "-a", CORPUS, work], check=True)
    open(os.path.join(conf, "recoll.conf"), "w").write("topdirs = %s\n%s" % (work, RECOLL_CONF_EXTRA))
    def recoll_warm():
        idle = {}
        _, rss, out = timed(["/usr/bin/python3", "-c", RECOLL_WARM, conf, ALL_QUERIES_RECOLL, str(PASSES), str(IDLE_S)],
                            "recoll-warm", RECOLL_ENV, idle)
        answer = json.loads(out)
        return {"warm_times": answer["times"], "warm_counts": answer["counts"], "warm_rss_mb": rss,
                "idle_cpu_ms": answer["idle_cpu_ms"], "idle_memory": idle}
    def recoll_opening():
        ms = lambda: float(subprocess.run(["/usr/bin/python3", "-c", RECOLL_OPEN, conf, NOWHERE], capture_output=True,
                                          text=True, check=True, env=RECOLL_ENV).stdout)
        return {"open_ms": ms(), "reopen_ms": ms()}
    def recoll_reopening():
        timed(["recollindex", "-c", conf], "recoll-one-changed", RECOLL_ENV)
        return recoll_opening()["reopen_ms"]
    subprocess.run(["sync"])
    results["recoll"] = engine("recoll", work, lambda: ["recollindex", "-c", conf], recoll_warm,
                               lambda q: process_ms(["recollq", "-c", conf, "-n", "0-24", q], RECOLL_ENV),
                               lambda: process_ms(["recollq", "-c", conf, "-n", "0-24", NOWHERE], RECOLL_ENV),
                               lambda: du(os.path.join(conf, "xapiandb")), recoll_opening, recoll_reopening,
                               RECOLL_ENV)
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
classes = [query_class(q, c) for q, c in zip(queries + [q for q, _ in EXTRA], results["recoll"]["warm_counts"])]
for cls in ["rare word", "common word", "words", "phrase", "filter", "CJK", "mixed script"]:
    members = [i for i, c in enumerate(classes) if c == cls]
    if not members:
        continue
    times = lambda x: [t for i in members for t in x["warm_times"][i]]
    rows.append(row("warm p50 ms, %s (%d queries)" % (cls, len(members)), lambda x: pct(times(x), 50), better="lower"))
    rows.append(row("warm p95 ms, %s" % cls, lambda x: pct(times(x), 95), better="lower"))
rows += [
    row("open ms (new process)", lambda x: x["open_ms"], "%.0f", "lower"),
    row("reopen ms (after one changed file)", lambda x: x["reopen_ms"], "%.0f", "lower"),
    row("warm process peak RSS MB", lambda x: x["warm_rss_mb"], "%.0f", "lower"),
    row("warm process RSS MB, idle after its queries", lambda x: x["idle_memory"].get("VmRSS", 0) / 1024, "%.0f", "lower"),
    row("  of which anonymous MB", lambda x: x["idle_memory"].get("RssAnon", 0) / 1024, "%.0f", "lower"),
    row("  of which file-backed MB", lambda x: x["idle_memory"].get("RssFile", 0) / 1024, "%.0f", "lower"),
    "%-40s %12.1f %12.1f  (lower is better; 0 wanted)" % ("idle CPU ms over %d s after the queries" % IDLE_S,
                                                        results["quarn"]["idle_cpu_ms"], results["recoll"]["idle_cpu_ms"]),
    "locale: Quarn C.UTF-8; Recoll %s" % RECOLL_LOCALE,
]
text = "\n".join(rows) + "\n"
open(os.path.join(OUT, "summary.txt"), "w").write(text)
json.dump(results, open(os.path.join(OUT, "results.json"), "w"), indent=1)
print(text)
PYEOF
