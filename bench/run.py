#!/usr/bin/env python3
"""Every tool against the floor of its own write calls and against a peer.

For each job the tool runs once with its output captured; from that output
come the counts of the floor (bench_floor, bench/floor/floor.cc) that issues
the same write calls and nothing else:

  standard output and standard error: every line the tool wrote, one write
      call each of the line's length, in the tool's order (bench_floor plan
      pairs each trace record with the envelope after it);
  spool, sumspool: the size of each output file the tool wrote, in 8 KiB
      write calls, spread evenly over the items;
  sumspool: per file, its index created (a 22-byte header and an fsync), one
      8-byte pwrite per written row (the lines in the file the tool wrote),
      and a counts rewrite and an fsync at each flush of the tool's flush
      rule, which the floor applies after each of those rows as the tool does
      (flush_every rows, or flush_interval_ms since the file's last flush),
      plus the one at close.

Then tool, floor and peer run in turn, RUNS rounds (tool, floor, peer, tool,
...), so that machine drift touches all three alike. Times are the medians;
each ratio is the median of the per-round ratios. --strace runs each tool and
its floor once under strace -c -f and prints their write, pwrite64 and fsync
counts side by side, the check that the floor issues the tool's calls.

Standard output and standard error of tool, floor and peer go to /dev/null
(--sink null) or to files in the work directory (--sink file); output files
and the peers' results (jq -c .v.row > file, awk ... > file) always go to
files on the same disk.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
RARE_FLUSHES = '{"flush_every":100000,"flush_interval_ms":60000}'
DEFAULT_FLUSH_EVERY = 1000
DEFAULT_FLUSH_INTERVAL_MS = 1000


@dataclass
class Job:
    tool: str                  # ingest, spool, sumspool or dirprobe
    name: str                  # what the tool does: "ndjson", "4 files", ...
    data: str                  # which data: "tidy", "everyday", ...
    data_set: str              # the generator's set
    settings: str
    peer: list                 # argv; "{data}" stands for the data set's path
    peer_name: str
    goal: tuple = None         # ("floor" or "peer", ratio) when one is set
    peer_stdin: bool = False   # the peer reads the data set on stdin
    peer_to_file: bool = False  # the peer's stdout is its result file
    files: int = 0             # output files (spool, sumspool)
    flush_every: int = DEFAULT_FLUSH_EVERY
    flush_interval_ms: int = DEFAULT_FLUSH_INTERVAL_MS
    floor: bool = True
    slug: str = ""
    notes: list = field(default_factory=list)


def jobs(args):
    out = []
    for data, goal in (("tidy", 1.3), ("everyday", 1.5), ("everyday, no escapes", 1.3)):
        data_set = {"tidy": "ndjson-tidy", "everyday": "ndjson-everyday"}.get(data, "ndjson-noesc")
        out.append(Job("ingest", "ndjson", data, data_set, "{}", ["jq", "-c", ".", "{data}"], "jq -c .",
                       ("floor", goal)))
    for data in ("tidy", "everyday"):
        out.append(Job("ingest", "csv", data, "csv-" + data, '{"format":"csv"}',
                       ["mlr", "--icsv", "--ojsonl", "cat", "{data}"], "mlr --icsv --ojsonl cat", ("floor", 1.3)))
    for data in ("tidy", "everyday"):
        out.append(Job("ingest", "lines", data, "lines-" + data, '{"format":"lines"}', ["jq", "-R", ".", "{data}"],
                       "jq -R ."))
    for files in (1, 4, 64):
        for data in ("tidy", "everyday"):
            # 64 round-robin files in the default pool of 32 would evict a
            # file on every item; the pool holds them all here.
            settings = '{"max_open":64}' if files > 32 else "{}"
            out.append(Job("spool", "%d file%s" % (files, "s" if files > 1 else ""), data,
                           "spool-%s-%d" % (data, files), settings, ["jq", "-c", ".v.row"], "jq -c .v.row > file",
                           ("floor", 2.0), peer_stdin=True, peer_to_file=True, files=files))
    for files, rule in ((1, "default"), (1, "rare"), (4, "default"), (64, "default")):
        for data in ("tidy", "everyday"):
            settings = {"default": {}, "rare": json.loads(RARE_FLUSHES)}[rule]
            if files > 32:
                settings = dict(settings, max_open=64)
            name = "%d file%s, %s flushes" % (files, "s" if files > 1 else "", rule)
            out.append(Job("sumspool", name, data + ", 50% dups", "sum-%s-%d" % (data, files),
                           json.dumps(settings, separators=(",", ":")), ["awk", "!seen[$0]++", "{data}.rows"],
                           "awk '!seen[$0]++' > file", ("floor", 1.4) if rule == "default" else None,
                           peer_to_file=True, files=files,
                           flush_every=settings.get("flush_every", DEFAULT_FLUSH_EVERY),
                           flush_interval_ms=settings.get("flush_interval_ms", DEFAULT_FLUSH_INTERVAL_MS)))
    for data in ("tidy", "everyday"):
        out.append(Job("dirprobe", "walk", data, "tree-" + data, '{"hash":"none"}',
                       ["find", "{data}", "-type", "f", "-printf", "%p %s %T@\\n"], "find -printf",
                       ("peer", 1.3)))
    out.append(Job("dirprobe", "xxhash", "%d MiB file" % args.hash_mb, "hash", '{"hash":"xxhash"}',
                   ["xxhsum", "-H3", "{data}/big.bin"], "xxhsum -H3", ("peer", 1.1), floor=False))
    out.append(Job("dirprobe", "blake2b", "%d MiB file" % args.hash_mb, "hash", '{"hash":"blake2b"}',
                   ["b2sum", "-l", "128", "{data}/big.bin"], "b2sum -l 128", ("peer", 0.8), floor=False))
    for j in out:
        j.slug = re.sub(r"[^a-z0-9]+", "-", " ".join((j.tool, j.name, j.data)).lower()).strip("-")
    return out


def run(argv, stdin, stdout, stderr, cwd):
    """Wall seconds and exit status of one run."""
    with open(stdin or os.devnull, "rb") as i, open(stdout, "wb") as o, open(stderr, "wb") as e:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=i, stdout=o, stderr=e, cwd=cwd)
        status = proc.wait()
        return time.perf_counter() - start, status


def clear_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def count_lines(path):
    with open(path, "rb") as f:
        return sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = args.bin
        self.data = os.path.join(args.work, "data-n%d-s%d" % (args.items, args.seed))
        self.runs_dir = os.path.join(args.work, "run")

    def generate(self, sets):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_data.py"), "--out", self.data, "--items",
                        str(self.args.items), "--seed", str(self.args.seed), "--hash-mb", str(self.args.hash_mb)]
                       + sorted(set(sets)), check=True)

    def sink(self, job_dir, who, stream):
        return os.path.join(job_dir, "%s.%s" % (who, stream)) if self.args.sink == "file" else os.devnull

    def tool_input(self, job, job_dir):
        data = os.path.join(self.data, job.data_set)
        if job.tool in ("spool", "sumspool"):
            return data
        item = os.path.join(job_dir, "item.jsonl")
        with open(item, "w") as f:
            f.write(json.dumps({"t": "d", "id": "bench", "src": "bench", "v": {"path": data}}) + "\n")
        return item

    def check_capture(self, job, counts, tool_dir):
        """Notes on what the captured run wrote, where it is not what the input asks for."""
        n = self.args.items
        with open(os.path.join(tool_dir, "..", "cap.err"), "rb") as f:
            errors = sum(1 for line in f if line.startswith(b'{"type":"error"'))
        if errors:
            job.notes.append("%d error records" % errors)
        if job.tool == "ingest" and counts["out_lines"] != n + 1:
            job.notes.append("%d rows, expected %d" % (counts["out_lines"] - 1, n))
        if job.tool in ("spool", "sumspool"):
            want = n if job.tool == "spool" else (n + 1) // 2
            got = sum(count_lines(p) for p in self.output_files(job, tool_dir))
            if got != want:
                job.notes.append("%d rows written, expected %d" % (got, want))

    def output_files(self, job, tool_dir):
        paths = [os.path.join(tool_dir, "out", "part%d.ndjson" % k) for k in range(job.files)]
        return [p for p in paths if os.path.exists(p)]

    def floor_argv(self, job, job_dir, tool_dir):
        floor_bin = os.path.join(self.bin, "bench_floor")
        plan = os.path.join(job_dir, "plan.bin")
        counts = json.loads(subprocess.run([floor_bin, "plan", os.path.join(job_dir, "cap.out"),
                                            os.path.join(job_dir, "cap.err"), plan],
                                           check=True, capture_output=True, text=True).stdout)
        self.check_capture(job, counts, tool_dir)
        if job.tool not in ("spool", "sumspool"):
            return [floor_bin, "lines", plan]
        files = self.output_files(job, tool_dir)
        content = [os.path.getsize(p) for p in files]
        argv = [floor_bin, "files", plan, os.path.join(job_dir, "floor"), ",".join(map(str, content))]
        if job.tool == "sumspool":
            rows = [count_lines(p) for p in files]
            argv += [",".join(map(str, rows)), str(job.flush_every), str(job.flush_interval_ms)]
        return argv

    def peer_argv(self, job):
        if not job.peer or shutil.which(job.peer[0]) is None:
            return None
        data = os.path.join(self.data, job.data_set)
        return [a.replace("{data}", data) for a in job.peer]

    def measure(self, job):
        args = self.args
        job_dir = os.path.join(self.runs_dir, job.slug)
        clear_dir(job_dir)
        tool_dir = os.path.join(job_dir, "tool")
        os.makedirs(os.path.join(job_dir, "floor"))
        os.makedirs(tool_dir)
        tool_argv = [os.path.join(self.bin, job.tool), job.settings]
        stdin = self.tool_input(job, job_dir)
        out_dir = os.path.join(tool_dir, "out")

        _, status = run(tool_argv, stdin, os.path.join(job_dir, "cap.out"), os.path.join(job_dir, "cap.err"),
                        tool_dir)
        if status != 0:
            job.notes.append("tool exit status %d" % status)
            return None
        floor_argv = self.floor_argv(job, job_dir, tool_dir) if job.floor else None
        peer_argv = self.peer_argv(job)
        if peer_argv is None:
            job.notes.append("%s not installed" % job.peer[0])

        strace = self.strace(job, tool_argv, floor_argv, stdin, tool_dir, out_dir) if args.strace else None

        peer_stdin = os.path.join(self.data, job.data_set) if job.peer_stdin else None
        peer_out = os.path.join(job_dir, "peer.result") if job.peer_to_file else self.sink(job_dir, "peer", "out")
        contenders = [("tool", tool_argv), ("floor", floor_argv), ("peer", peer_argv)]
        times = {who: [] for who, _ in contenders}
        for _ in range(args.runs):
            for who, argv in contenders:
                if argv is None:
                    continue
                if who == "tool":
                    shutil.rmtree(out_dir, ignore_errors=True)
                t, status = run(argv, stdin if who != "peer" else peer_stdin,
                                peer_out if who == "peer" else self.sink(job_dir, who, "out"),
                                os.devnull if who == "peer" else self.sink(job_dir, who, "err"),
                                tool_dir if who == "tool" else job_dir)
                if status != 0:
                    job.notes.append("%s exit status %d" % (who, status))
                    if who == "peer":
                        contenders[2] = ("peer", None)
                        times["peer"] = []
                        continue
                    return None
                times[who].append(t)
        if not args.keep:
            shutil.rmtree(job_dir, ignore_errors=True)
        return times, strace

    def strace(self, job, tool_argv, floor_argv, stdin, tool_dir, out_dir):
        if shutil.which("strace") is None:
            job.notes.append("strace not installed")
            return None
        job_dir = os.path.dirname(tool_dir)
        result = {}
        for who, argv, cwd in (("tool", tool_argv, tool_dir), ("floor", floor_argv, job_dir)):
            if argv is None:
                continue
            shutil.rmtree(out_dir, ignore_errors=True)
            report = os.path.join(job_dir, who + ".strace")
            run(["strace", "-f", "-c", "-o", report] + argv, stdin, os.devnull, os.devnull, cwd)
            result[who] = parse_strace(report)
        return result


def parse_strace(path):
    calls = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[3].isdigit():
                calls[fields[-1]] = int(fields[3])
    return calls


def median_ratio(a, b):
    if not a or not b:
        return None
    return statistics.median(x / y for x, y in zip(a, b))


def fmt_time(values):
    return "%7.3f" % statistics.median(values) if values else "    n/a"


def fmt_ratio(r):
    return "%6.2fx" % r if r is not None else "    n/a"


def print_table(results, args):
    print()
    print("%d items per job, medians of %d alternating rounds; stdout/stderr to %s; load %.1f" % (
        args.items, args.runs, "/dev/null" if args.sink == "null" else "files", os.getloadavg()[0]))
    head = "%-9s %-22s %-24s %8s %8s %8s %8s %8s  %-16s %s" % (
        "tool", "job", "data", "tool s", "floor s", "peer s", "t/floor", "t/peer", "goal", "peer")
    print(head)
    print("-" * len(head))
    for job, measured in results:
        if measured is None:
            print("%-9s %-22s %-24s  failed: %s" % (job.tool, job.name, job.data, "; ".join(job.notes)))
            continue
        times, _ = measured
        rf = median_ratio(times["tool"], times["floor"])
        rp = median_ratio(times["tool"], times["peer"])
        goal = ""
        if job.goal:
            kind, limit = job.goal
            r = rf if kind == "floor" else rp
            verdict = "" if r is None else (" ok" if r <= limit else " MISS")
            goal = "%s <= %.1f%s" % (kind, limit, verdict)
        print("%-9s %-22s %-24s %8s %8s %8s %8s %8s  %-16s %s" % (
            job.tool, job.name, job.data, fmt_time(times["tool"]),
            fmt_time(times["floor"]) if job.floor else "      -", fmt_time(times["peer"]),
            fmt_ratio(rf) if job.floor else "      -", fmt_ratio(rp), goal, job.peer_name))
        for note in job.notes:
            print("%58s note: %s" % ("", note))


def print_strace(results):
    print()
    print("strace -c -f, one run each: calls of tool / floor")
    head = "%-9s %-22s %-24s %17s %13s %17s  %s" % ("tool", "job", "data", "write calls", "fsync",
                                                    "all syscalls", "the tool's other calls")
    print(head)
    print("-" * len(head))
    writes = ("write", "writev", "pwrite64", "pwritev")
    syncs = ("fsync", "fdatasync")
    for job, measured in results:
        if measured is None or measured[1] is None or "floor" not in measured[1]:
            continue
        tool, floor = measured[1]["tool"], measured[1]["floor"]
        cells = []
        for names in (writes, syncs, ("total",)):
            cells.append((sum(tool.get(c, 0) for c in names), sum(floor.get(c, 0) for c in names)))
        other = sorted(((n, c) for n, c in tool.items() if n not in writes + syncs + ("total",)),
                       key=lambda nc: -nc[1])[:4]
        print("%-9s %-22s %-24s %8d/%-8d %6d/%-6d %8d/%-8d  %s" % (
            job.tool, job.name, job.data, *cells[0], *cells[1], *cells[2],
            " ".join("%s %d" % nc for nc in other)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="directory of the tools and bench_floor")
    parser.add_argument("--work", required=True, help="data sets and run outputs (kept: data)")
    parser.add_argument("--items", type=int, default=200000, help="items (rows, files) per job")
    parser.add_argument("--runs", type=int, default=5, help="rounds of tool, floor, peer")
    parser.add_argument("--seed", type=int, default=42)
    parser.add_argument("--hash-mb", type=int, default=256, help="size of the file the hash jobs read")
    parser.add_argument("--only", default="", help="comma-separated tools to run (ingest,spool,sumspool,dirprobe)")
    parser.add_argument("--match", default="", help="run only jobs whose 'tool job data' holds this text")
    parser.add_argument("--sink", choices=("null", "file"), default="null")
    parser.add_argument("--strace", action="store_true", help="also compare syscall counts of tool and floor")
    parser.add_argument("--keep", action="store_true", help="keep each job's outputs under WORK/run")
    args = parser.parse_args()

    selected = [j for j in jobs(args)
                if (not args.only or j.tool in args.only.split(","))
                and args.match in " ".join((j.tool, j.name, j.data))]
    if not selected:
        sys.exit("no job selected")
    bench = Bench(args)
    bench.generate(j.data_set for j in selected)
    results = []
    for job in selected:
        print("  %s %s (%s) ..." % (job.tool, job.name, job.data), file=sys.stderr, flush=True)
        results.append((job, bench.measure(job)))
    print_table(results, args)
    if args.strace:
        print_strace(results)


if __name__ == "__main__":
    main()
