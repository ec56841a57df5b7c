"""The resident memory of a benchmark's process once it idles (shared by
retriever-scaling.sh and compare-recoll.sh)."""
import time


def _cpu_ticks(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def _measured(pid):
    """`pid`, or its only child when it is /usr/bin/time's."""
    try:
        children = open("/proc/%d/task/%d/children" % (pid, pid)).read().split()
    except OSError:
        return pid
    return int(children[0]) if len(children) == 1 else pid


# Where a mapping's resident pages go in the breakdown, by the mapped path.
_KINDS = ((".vectors-", "vector snapshot"), (".impact-", "impact index"), (".sqlite", "database"),
          (".so", "libraries"), ("[heap]", "heap"), ("[stack]", "stacks"))


def _kind(name):
    if not name:
        return "other anonymous"
    for mark, kind in _KINDS:
        if mark in name:
            return kind
    return "other files"


def resident_by_kind(pid):
    """The resident kB of `pid`'s mappings by kind: the vector snapshot, the
    impact index, the database file, libraries, the heap, stacks, other files
    and other anonymous memory (malloc's other arenas, thread stacks, large
    allocations)."""
    out, name = {}, None
    for line in open("/proc/%d/smaps" % pid):
        fields = line.split()
        if fields and "-" in fields[0] and not fields[0].endswith(":"):
            name = fields[5] if len(fields) > 5 else ""
        elif fields and fields[0] == "Rss:":
            kind = _kind(name)
            out[kind] = out.get(kind, 0) + int(fields[1])
    return out


def idle_memory(proc, quiet_s=1.0):
    """Once `proc` (a Popen) has used no CPU for `quiet_s` seconds: its
    RssAnon, RssFile, RssShmem and VmHWM in kB, and VmRSS, and under "kinds"
    resident_by_kind; empty when it ended first."""
    last, quiet = -1, 0
    while proc.poll() is None:
        time.sleep(0.1)
        try:
            pid = _measured(proc.pid)
            ticks = _cpu_ticks(pid)
            quiet = quiet + 1 if ticks == last else 0
            last = ticks
            if quiet * 0.1 >= quiet_s:
                out = {}
                for line in open("/proc/%d/status" % pid):
                    key, _, value = line.partition(":")
                    if key in ("RssAnon", "RssFile", "RssShmem", "VmHWM", "VmRSS"):
                        out[key] = int(value.split()[0])
                out["kinds"] = resident_by_kind(pid)
                return out
        except (OSError, IndexError, ValueError):
            return {}
    return {}
