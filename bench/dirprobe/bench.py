#!/usr/bin/env python3
"""dirprobe against the standard tools, each pair measured in one run.

  walk:    a tree of 100,000 small files in 1,000 directories, hash "none",
           against find -type f -printf '%p %s %T@\\n'  (target ratio <= 1.5)
  xxhash:  one 1 GiB file in the page cache against xxhsum -H3  (<= 1.1)
  blake2b: the same file against b2sum -l 128                   (<= 0.8)
  memory:  dirprobe's peak RSS walking 10,000 and 100,000 files
  diff:    the 100,000 records of the walk fed back in diff mode (nothing
           changed), hash none and xxhash: records per second and the ratio
           to the full walk with the same hash setting

Times are the median of several alternating runs, all output to /dev/null.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def run_once(cmd, stdin_path=None):
    """Wall seconds and peak RSS (KiB) of one run of cmd."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, stdin=stdin, stdout=null, stderr=null)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
    if stdin_path:
        stdin.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(cmd)}")
    return elapsed, usage.ru_maxrss


def compare(label, ours, theirs, runs, target):
    """Runs both commands alternately; prints medians and the ratio."""
    run_once(*ours)
    run_once(*theirs)
    a, b = [], []
    for _ in range(runs):
        a.append(run_once(*ours)[0])
        b.append(run_once(*theirs)[0])
    ma, mb = statistics.median(a), statistics.median(b)
    ratio = ma / mb
    verdict = "ok" if ratio <= target else "OVER TARGET"
    print(f"{label:8s} dirprobe {ma:7.3f}s  other {mb:7.3f}s  ratio {ratio:5.2f}  "
          f"(target <= {target})  {verdict}")
    return ma


def make_tree(root, dirs, files_per_dir):
    marker = os.path.join(root, ".complete")
    if os.path.exists(marker):
        return
    for d in range(dirs):
        sub = os.path.join(root, f"d{d:04d}")
        os.makedirs(sub, exist_ok=True)
        for f in range(files_per_dir):
            with open(os.path.join(sub, f"f{f:03d}.dat"), "wb") as out:
                out.write(b"x" * (64 + (d * files_per_dir + f) % 200))
    open(marker, "w").close()


def make_big_file(path, size):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    chunk = os.urandom(1 << 20)
    with open(path, "wb") as out:
        for _ in range(size >> 20):
            out.write(chunk)


def item_file(work, name, path):
    p = os.path.join(work, name)
    with open(p, "w") as out:
        out.write(json.dumps({"t": "d", "id": "bench", "v": {"path": path}}) + "\n")
    return p


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    dp, work, runs = args.bin, args.work, args.runs
    os.makedirs(work, exist_ok=True)

    small = os.path.join(work, "tree-10000")
    large = os.path.join(work, "tree-100000")
    make_tree(small, 100, 100)
    make_tree(large, 1000, 100)
    big_dir = os.path.join(work, "big")
    os.makedirs(big_dir, exist_ok=True)
    big = os.path.join(big_dir, "one-gib.bin")
    make_big_file(big, 1 << 30)
    subprocess.run(["cat", big], stdout=subprocess.DEVNULL, check=True)  # into the page cache

    large_item = item_file(work, "large.jsonl", large)
    none = json.dumps({"hash": "none"})
    walk_time = compare("walk", ([dp, none], large_item),
                        (["find", large, "-type", "f", "-printf", "%p %s %T@\\n"], None), runs, 1.5)

    big_item = item_file(work, "big.jsonl", big_dir)
    compare("xxhash", ([dp, json.dumps({"hash": "xxhash"})], big_item), (["xxhsum", "-H3", big], None),
            runs, 1.1)
    compare("blake2b", ([dp, json.dumps({"hash": "blake2b"})], big_item),
            (["b2sum", "-l", "128", big], None), runs, 0.8)

    for label, tree in (("10,000", small), ("100,000", large)):
        item = item_file(work, "mem.jsonl", tree)
        rss = max(run_once([dp, none], item)[1] for _ in range(3))
        print(f"memory   walking {label:>7s} files: peak RSS {rss / 1024:6.1f} MiB")

    # Diff mode over the walk's own records, once per hash setting.
    for algo in ("none", "xxhash"):
        settings = json.dumps({"hash": algo})
        records = os.path.join(work, f"records-{algo}.jsonl")
        with open(large_item, "rb") as inp, open(records, "wb") as out:
            subprocess.run([dp, settings], stdin=inp, stdout=out, stderr=subprocess.DEVNULL, check=True)
        with open(records, "rb") as f:
            count = sum(1 for _ in f)
        full = walk_time if algo == "none" else statistics.median(
            run_once([dp, settings], large_item)[0] for _ in range(runs))
        diff_settings = json.dumps({"mode": "diff", "hash": algo})
        run_once([dp, diff_settings], records)
        diff = statistics.median(run_once([dp, diff_settings], records)[0] for _ in range(runs))
        print(f"diff     hash {algo:6s} {count} records in {diff:6.3f}s = {count / diff:9.0f} records/s; "
              f"full walk {full:6.3f}s; diff/full ratio {diff / full:5.2f}")


if __name__ == "__main__":
    main()
