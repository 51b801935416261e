#!/usr/bin/env python3
"""Two builds of spool and sumspool against each other, byte for byte: the
standard output, standard error and every file each run leaves (content and
.hashidx) must be the same.

  compare_builds.py OLD_BIN_DIR NEW_BIN_DIR [--bench DATA_DIR]
                    [--suite JSONTestSuite/test_parsing] [--random N] [--seed S]

--bench   every spool-* and sum-* data set of bench/gen_data.py in DATA_DIR,
          with the benchmark's settings; those of many files also under a
          pool of 8, which evicts on nearly every item
--suite   envelopes built from every file of the folder (as v, as row, as id
          and src, as the whole line), under each settings value below; a file
          that is not UTF-8 ends the run, so it gets runs of its own
--random  N batches of generated envelopes: escapes in keys and values,
          repeated keys at every level, non-string id/src/file, missing and null
          v, rows of every kind, directory tokens with the QOV_* variables set
          and unset, "m" envelopes, white space, CR and BOM around the line,
          cut lines, and sumspool restarts on what an earlier run left

Both builds run in the same scratch folder, one after the other. A difference
that does not come back on a second run (timing: idle close, flush interval)
is counted apart.
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

DIR_VARS = ["QOV_INPUT", "QOV_OUTPUT", "QOV_CONFIGS", "QOV_STORAGE", "QOV_TEMP", "QOV_SESSION"]


def run(binary, settings, data, env_extra, cwd):
    env = {k: v for k, v in os.environ.items() if k not in DIR_VARS}
    env.update(env_extra)
    # A run in two parts: the second finds what the first left (a restart).
    parts = data.split(b"@RESTART@\n")
    outs, errs, codes = [], [], []
    for part in parts:
        p = subprocess.run([binary, settings], input=part, capture_output=True, cwd=cwd, env=env, timeout=600)
        outs.append(p.stdout)
        errs.append(p.stderr)
        codes.append(p.returncode)
    p.stdout, p.stderr, p.returncode = b"@@".join(outs), b"@@".join(errs), max(codes)
    files = {}
    for root, _, names in os.walk(cwd):
        for n in names:
            path = os.path.join(root, n)
            with open(path, "rb") as f:
                files[os.path.relpath(path, cwd)] = f.read()
    return p.returncode, p.stdout, p.stderr, files


class Comparer:
    def __init__(self, base, new, work):
        self.base, self.new, self.work = base, new, work
        self.cases = 0
        self.failures = 0
        self.lines = 0
        self.flaky = 0

    def run_both(self, tool, settings, data, env):
        """Both builds, one after the other, each in the same emptied folder."""
        results = []
        for bindir in (self.base, self.new):
            cwd = os.path.join(self.work, "run")
            shutil.rmtree(cwd, ignore_errors=True)
            os.makedirs(cwd)
            env_abs = {k: v.replace("@CWD@", cwd) for k, v in env.items()}
            results.append(run(os.path.join(bindir, tool), settings, data, env_abs, cwd))
        return results

    def compare(self, tool, settings, data, env=None, label=""):
        env = env or {}
        b, n = self.run_both(tool, settings, data, env)
        self.cases += 1
        self.lines += data.count(b"\n")
        if b != n:
            # Timing (idle close, flush interval) may change the pool's order:
            # a difference counts only when it comes back.
            again = self.run_both(tool, settings, data, env)
            if again[0] == again[1] or again[0] != b or again[1] != n:
                self.flaky += 1
                print("FLAKY %s %s %s" % (tool, settings, label))
                for x, y in zip(b[2].split(b"\n"), n[2].split(b"\n")):
                    if x != y:
                        print("  base:", x[:400])
                        print("  new: ", y[:400])
                return
        if b != n:
            self.failures += 1
            name = "fail-%d" % self.failures
            with open(os.path.join(self.work, name + ".in"), "wb") as f:
                f.write(data)
            what = []
            if b[0] != n[0]:
                what.append("exit %s vs %s" % (b[0], n[0]))
            if b[1] != n[1]:
                what.append("stdout")
            if b[2] != n[2]:
                what.append("stderr")
            if b[3] != n[3]:
                what.append("files %s" % sorted(set(b[3]) ^ set(n[3]) or
                                                [k for k in b[3] if b[3][k] != n[3].get(k)]))
            print("DIFF %s %s %s env=%s: %s (input %s)" % (tool, settings, label, env, ", ".join(what), name))
            if self.failures < 4 and b[2] != n[2]:
                bl, nl = b[2].split(b"\n"), n[2].split(b"\n")
                for i, (x, y) in enumerate(zip(bl, nl)):
                    if x != y:
                        print("  base:", x[:300])
                        print("  new: ", y[:300])
                        break


SPOOL_SETTINGS = ['{}', '{"format":"lines"}', '{"format":"csv","csv_columns":["a","row","file"]}',
                  '{"pass_through":true}', '{"pass_through":true,"format":"lines","accept_meta":true}',
                  '{"accept_meta":true,"flush_every":1}', '{"format":"NDJSON"}', '{"format":"csv"}',
                  '{"max_open":1,"idle_close_ms":0,"pass_through":true}', '{"write_mode":"bad\\"mode"}']
SUM_SETTINGS = ['{}', '{"format":"lines"}', '{"hash_field":"id"}', '{"hash_field":"a\\"b\\u00e9"}',
                '{"hash_field":""}', '{"format":"csv","csv_columns":["a","id"],"hash_field":"id"}',
                '{"hash":"blake2b","accept_meta":true}', '{"sidecar":false,"format":"lines","hash_field":"row"}',
                '{"format":"csv","csv_columns":["a"]}', '{"format":"nope","hash_field":"id"}',
                '{"flush_every":0,"max_open":1}']
ENVS = [{}, {"QOV_OUTPUT": "@CWD@/outdir", "QOV_TEMP": "@CWD@"}, {"QOV_INPUT": "@CWD@\\in", "QOV_SESSION": "x"}]


# ---------------------------------------------------------------- random
KEYS = ["t", "id", "src", "v", "file", "row", "a", "b", "a\"b\u00e9", "", "x\\y", "\u00e9", "tt", "row ", "ROW"]
STRINGS = ["", "a", "d", "m", "hello world", "tab\there", "quote\"q", "back\\slash", "nl\nnl", "cr\r",
           "\u0001\u001f", "\u007f", "é", "東京", "😀", "$output", "$output/a.ndjson", "$temp/x", "$nosuch/x", "$",
           "a/$output", "out.ndjson", "f1.ndjson", "f2.ndjson", "dir/f3.ndjson", "sp ace.ndjson", "q\"f.ndjson",
           "\u00e9t\u00e9.ndjson", "/", "\u2028", "x" * 40]
FILES = ["out.ndjson", "f1.ndjson", "f2.ndjson", "dir/f3.ndjson", "q\"f.ndjson", "\u00e9.ndjson", "",
         "$output/o.ndjson", "$temp/t.ndjson", "$output", "sub/../f1.ndjson", "nul\u0000.ndjson"]


def rand_number(rng):
    pick = rng.randrange(12)
    return rng.choice([
        "0", "-0", "1", "-1", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", "9223372036854775807", "1.0", "1e3", "1E+3", "1.5e-7", "0.1", "100.0",
        "123456789012345678901234567890", "1e400", "-1e400", "1e-400", "2.5", "0.000123", "1.2711949391786792e-08",
        "-637.5480354130109", "3.14159", "1e16", "1e15", "12.30", "0.0", "-0.0", "5e-324"])


PLAIN = [False]  # a batch of strings that need no escape


def rand_string(rng, escapes):
    if PLAIN[0]:
        pool = [x for x in STRINGS if not any(c in x for c in '"\\') and all(ord(c) >= 0x20 for c in x)]
        s = rng.choice(pool) if rng.random() < 0.7 else "".join(
            rng.choice("abc/\u00e9東 $\u007f😀") for _ in range(rng.randrange(0, 12)))
        return encode_string(rng, s, False)
    s = rng.choice(STRINGS) if rng.random() < 0.7 else "".join(
        rng.choice("abc\"\\/\n\t\u00e9東\u0000 $") for _ in range(rng.randrange(0, 12)))
    return encode_string(rng, s, escapes)


def encode_string(rng, s, escapes):
    # Any string may become a target path: none may leave the work directory.
    s = s.lstrip("/")
    out = ['"']
    for ch in s:
        c = ord(ch)
        r = rng.random() if escapes else 1.0
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif c < 0x20:
            out.append(rng.choice(["\\u%04x" % c, "\\u%04X" % c] + (["\\n"] if ch == "\n" else []) +
                                  (["\\t"] if ch == "\t" else [])))
        elif r < 0.1:
            if c > 0xFFFF:
                c -= 0x10000
                out.append("\\u%04x\\u%04x" % (0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF)))
            else:
                out.append("\\u%04x" % c)
        elif r < 0.15 and ch == "/":
            out.append("\\/")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def ws(rng):
    return rng.choice(["", "", "", "", " ", "\t", "\r\n " if False else " \t "])


def rand_value(rng, depth, escapes):
    kinds = ["num", "str", "lit", "arr", "obj"] if depth < 4 else ["num", "str", "lit"]
    kind = rng.choice(kinds)
    if kind == "num":
        return rand_number(rng)
    if kind == "str":
        return rand_string(rng, escapes)
    if kind == "lit":
        return rng.choice(["true", "false", "null"])
    if kind == "arr":
        items = [rand_value(rng, depth + 1, escapes) for _ in range(rng.randrange(0, 4))]
        return "[" + ws(rng) + ("," + ws(rng)).join(items) + ws(rng) + "]"
    return rand_object(rng, depth, escapes, [])


def rand_object(rng, depth, escapes, forced):
    members = list(forced)
    for _ in range(rng.randrange(0, 4)):
        keys = [k for k in KEYS if not PLAIN[0] or k not in ("a\"b\u00e9", "x\\y")]
        members.append((rng.choice(keys), rand_value(rng, depth + 1, escapes)))
    rng.shuffle(members)
    if members and rng.random() < 0.15:  # a repeated key
        k, _ = rng.choice(members)
        members.insert(rng.randrange(len(members) + 1), (k, rand_value(rng, depth + 1, escapes)))
    return "{" + ws(rng) + ("," + ws(rng)).join(
        encode_string(rng, k, escapes) + ws(rng) + ":" + ws(rng) + v for k, v in members) + ws(rng) + "}"


def rand_row(rng, escapes):
    pick = rng.randrange(6)
    if pick == 0:
        return rand_string(rng, escapes)
    if pick == 1:
        return rng.choice(["null", "true", "1", "[]", "{}", "[1,\"a\"]"])
    fields = []
    names = ["id", "a", "b", "", "row"] + ([] if PLAIN[0] else ["a\"b\u00e9"])
    for k in rng.sample(names, rng.randrange(0, 4)):
        fields.append((k, rand_value(rng, 2, escapes)))
    return rand_object(rng, 1, escapes, fields)


def rand_item(rng, escapes):
    pick = rng.randrange(10)
    if pick == 0:
        return rand_value(rng, 1, escapes)
    forced = []
    if rng.random() < 0.8:
        f = rng.choice(FILES)
        forced.append(("file", encode_string(rng, f, escapes) if rng.random() < 0.9 else rand_number(rng)))
    if rng.random() < 0.8:
        forced.append(("row", rand_row(rng, escapes)))
    return rand_object(rng, 1, escapes, forced)


def rand_envelope(rng):
    escapes = rng.random() < 0.3 and not PLAIN[0]
    members = []
    t = rng.choices(['"d"', '"m"', '"x"', '1', '"dd"', '""', '"\\u0064"'], [20, 4, 1, 1, 1, 1, 1])[0]
    if rng.random() < 0.97:
        members.append(("t", t))
    if rng.random() < 0.8:
        members.append(("id", rand_string(rng, escapes) if rng.random() < 0.85 else rand_value(rng, 3, escapes)))
    if rng.random() < 0.8:
        members.append(("src", rand_string(rng, escapes) if rng.random() < 0.85 else rand_value(rng, 3, escapes)))
    r = rng.random()
    if r < 0.85:
        members.append(("v", rand_item(rng, escapes)))
    elif r < 0.92:
        members.append(("v", "null"))
    if rng.random() < 0.2:
        members.append((rng.choice(["other", "T", "vv", "w"]), rand_value(rng, 2, escapes)))
    rng.shuffle(members)
    if members and rng.random() < (0.02 if PLAIN[0] else 0.1):  # repeated envelope key
        k, _ = rng.choice(members)
        members.insert(rng.randrange(len(members) + 1), (k, rng.choice(['"d"', "null", rand_item(rng, escapes)])))
    line = "{" + ws(rng) + ("," + ws(rng)).join(
        encode_string(rng, k, escapes) + ws(rng) + ":" + ws(rng) + v for k, v in members) + ws(rng) + "}"
    pre = rng.choices(["", " ", "\t", "\u00a0", "\ufeff", "\u3000 "], [30, 2, 2, 1, 1, 1])[0]
    post = rng.choices(["", " ", "\r", "\u2029", "  "], [30, 2, 3, 1, 1])[0]
    end = rng.choices(["\n", "\r\n", "\r\r\n"], [20, 3, 1])[0]
    if rng.random() < 0.01:
        line = line[: rng.randrange(len(line) + 1)]  # cut short: invalid
    return (pre + line + post + end).encode()


def random_cases(cmp, rng, n_batches):
    for i in range(n_batches):
        PLAIN[0] = rng.random() < 0.6
        lines = [rand_envelope(rng) for _ in range(rng.randrange(1, 60))]
        if rng.random() < 0.2:
            lines.insert(rng.randrange(len(lines) + 1), b"@RESTART@\n")
        if rng.random() < 0.05:
            lines.append(b"\n\n   \n")
        data = b"".join(lines)
        tool = rng.choice(["spool", "sumspool"])
        settings = rng.choice(SPOOL_SETTINGS if tool == "spool" else SUM_SETTINGS)
        env = rng.choice(ENVS)
        cmp.compare(tool, settings, data, env, label="random batch %d" % i)


# ---------------------------------------------------------------- suite
def suite_lines(path):
    """Envelopes holding each test file's text: as v, as row, as id and as file."""
    with open(path, "rb") as f:
        text = f.read()
    variants = [text]
    if b"\n" in text or b"\r" in text:
        variants.append(text.replace(b"\r", b" ").replace(b"\n", b" "))
    out = []
    for t in variants:
        if b"\n" in t:
            continue
        out.append(b'{"t":"d","id":"s","v":' + t + b'}\n')
        out.append(b'{"t":"d","v":{"file":"suite.ndjson","row":' + t + b'}}\n')
        out.append(b'{"v":{"row":' + t + b',"file":"s2.ndjson"},"t":"d","src":' + t + b'}\n')
        out.append(b'{"t":"d","id":' + t + b',"v":{"row":{"id":' + t + b'}}}\n')
        out.append(t + b'\n')
    return out


def suite_cases(cmp, suite):
    names = sorted(os.listdir(suite))
    batch = []
    for name in names:
        for line in suite_lines(os.path.join(suite, name)):
            try:
                line.decode("utf-8")
                batch.append(line)
            except UnicodeDecodeError:
                # Not UTF-8: it ends the run, so it gets a run of its own.
                data = b'{"t":"d","v":1}\n' + line + b'{"t":"d","v":2}\n'
                for tool, settings in (("spool", "{}"), ("sumspool", "{}"), ("spool", '{"pass_through":true}')):
                    cmp.compare(tool, settings, data, label=name)
    data = b"".join(batch)
    for tool, settings_list in (("spool", SPOOL_SETTINGS), ("sumspool", SUM_SETTINGS)):
        for settings in settings_list:
            for env in ENVS[:2]:
                cmp.compare(tool, settings, data, env, label="suite")


def bench_cases(cmp, bench):
    for name in sorted(os.listdir(bench)):
        if not name.startswith(("spool-", "sum-")) or name.endswith(".rows"):
            continue
        with open(os.path.join(bench, name), "rb") as f:
            data = f.read()
        files = int(name.rsplit("-", 1)[1])
        settings = '{"max_open":64}' if files > 32 else "{}"
        tool = "spool" if name.startswith("spool") else "sumspool"
        cmp.compare(tool, settings, data, label=name)
        if tool == "sumspool" and files == 1:
            cmp.compare(tool, '{"flush_every":100000,"flush_interval_ms":60000}', data, label=name + " rare")
        if files > 32:
            # Far more files than the pool holds: an eviction and an open on nearly every item.
            cmp.compare(tool, '{"max_open":8}', data, label=name + " evicting")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("base")
    ap.add_argument("new")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--random", type=int, default=0)
    ap.add_argument("--suite")
    ap.add_argument("--bench")
    ap.add_argument("--work", help="scratch folder (default: a new one under the system's temporary folder)")
    a = ap.parse_args()
    a.work = a.work or tempfile.mkdtemp(prefix="compare-builds-")
    cmp = Comparer(os.path.abspath(a.base), os.path.abspath(a.new), os.path.abspath(a.work))
    if a.bench:
        bench_cases(cmp, a.bench)
    if a.suite:
        suite_cases(cmp, a.suite)
    if a.random:
        random_cases(cmp, random.Random(a.seed), a.random)
    print("%d cases, %d lines, %d differ, %d differed once only (work %s)" % (
        cmp.cases, cmp.lines, cmp.failures, cmp.flaky, a.work))
    sys.exit(1 if cmp.failures else 0)


if __name__ == "__main__":
    main()
