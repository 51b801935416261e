#!/usr/bin/env python3
"""Two builds of ingest (and of dirprobe, whose records go through the same
envelope writers) against each other, byte for byte: the standard output,
standard error and exit status of each run must be the same.

  compare_ingest_builds.py OLD_BIN_DIR NEW_BIN_DIR [--bench DATA_DIR]
                           [--suite JSONTestSuite/test_parsing]
                           [--csv csv-spectrum] [--random N] [--seed S]
                           [--dirprobe TREE ...]

--bench   every ndjson-*, csv-* and lines-* data set of bench/gen_data.py in
          DATA_DIR, in its own format and the other two, plain and with skip,
          limit, passthrough and directory contraction (QOV_INPUT set)
--suite   every file of the folder as one NDJSON, lines and CSV input, all
          files as the items of one run per format, and each file as a line
          between two rows
--csv     every .csv file of csv-spectrum's csvs folder (or of the folder
          given), with and without header, and as NDJSON and lines
--random  N generated files: NDJSON lines with escapes, non-ASCII text and
          invalid UTF-8, full-precision and border numbers, repeated keys,
          numbers in every layout (short, full precision,
          borders, exponents, leading and ending zeros, space after), nested
          values, CR and BOM, empty and invalid lines; CSV files with
          quotes, delimiters, line ends and ragged rows; file names with
          quotes, backslashes, control characters and non-ASCII letters; runs
          of rows that cross 10, 100 and 1000 under skip and limit; and
          N / 10 large CSV files whose records cross the 8 KiB reads, in
          several delimiters

--dirprobe  dirprobe on each tree (bench/gen_data.py's tree-* sets): full and
          diff mode, files, dirs and both, each hash, passthrough, with the
          root under $QOV_INPUT and not, labels of two items in one run; the
          times come from the tree, so both builds see the same

Items whose path lies under $QOV_INPUT get their paths contracted; runs are
made with QOV_INPUT unset and set. Both builds run in the same folder.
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


def envelope(path, extra=None, item_id="item", src="src"):
    v = {"path": path}
    if extra:
        v.update(extra)
    return json.dumps({"t": "d", "id": item_id, "src": src, "v": v}) + "\n"


class Comparer:
    def __init__(self, base, new):
        self.base, self.new = base, new
        self.cases = 0
        self.failures = 0

    def run(self, binary, tool, settings, items, env_extra):
        env = {k: v for k, v in os.environ.items() if k not in DIR_VARS}
        env.update(env_extra)
        p = subprocess.run([os.path.join(binary, tool), settings], input=items.encode(), capture_output=True,
                           env=env, timeout=600)
        return p.returncode, p.stdout, p.stderr

    def check(self, name, settings, items, env_extra=None, tool="ingest"):
        self.cases += 1
        a = self.run(self.base, tool, settings, items, env_extra or {})
        b = self.run(self.new, tool, settings, items, env_extra or {})
        if a == b:
            return
        self.failures += 1
        what = [k for k, x, y in zip(("exit", "stdout", "stderr"), a, b) if x != y]
        print("DIFF %s settings=%s in %s" % (name, settings, ",".join(what)), file=sys.stderr)
        for k, x, y in zip(("exit", "stdout", "stderr"), a, b):
            if x != y and k != "exit":
                xl, yl = x.split(b"\n"), y.split(b"\n")
                for i, (p, q) in enumerate(zip(xl, yl)):
                    if p != q:
                        print("  %s line %d\n   old %r\n   new %r" % (k, i + 1, p[:300], q[:300]), file=sys.stderr)
                        break
                else:
                    print("  %s: %d vs %d lines" % (k, len(xl), len(yl)), file=sys.stderr)


FORMATS = ['{}', '{"format":"lines"}', '{"format":"csv"}']
VARIANTS = ['', '"skip":3', '"limit":5', '"skip":9,"limit":95', '"passthrough_input":true']


def with_variant(settings, variant):
    if not variant:
        return settings
    return settings[:-1] + ("," if settings != "{}" else "") + variant + "}"


def bench_cases(cmp, data):
    for name in sorted(os.listdir(data)):
        if not name.startswith(("ndjson-", "csv-", "lines-")):
            continue
        path = os.path.join(data, name)
        for fmt in FORMATS:
            for variant in VARIANTS:
                settings = with_variant(fmt, variant)
                cmp.check(name, settings, envelope(path, {"extra": "x\"y", "n": 1.5}))
            cmp.check(name + " contracted", fmt, envelope(path), {"QOV_INPUT": data})


def folder_cases(cmp, label, files, settings_list):
    items = "".join(envelope(f) for f in files)
    for settings in settings_list:
        cmp.check(label, settings, items)
    # One run per file too: a run goes on after a bad file, but a difference
    # is then easier to find.
    for f in files:
        for settings in settings_list:
            cmp.check(label + " " + os.path.basename(f), settings, envelope(f))


def suite_cases(cmp, suite, work):
    files = sorted(os.path.join(suite, n) for n in os.listdir(suite))
    folder_cases(cmp, "suite", files, FORMATS)
    # Each file also as a line between two rows.
    mixed = os.path.join(work, "mixed.ndjson")
    for f in files:
        with open(f, "rb") as src, open(mixed, "wb") as out:
            out.write(b'{"before":1}\n' + src.read().replace(b"\n", b" ") + b'\n{"after":[1.5,"x"]}\n')
        cmp.check("suite among rows " + os.path.basename(f), "{}", envelope(mixed))


def csv_cases(cmp, folder):
    if os.path.isdir(os.path.join(folder, "csvs")):
        folder = os.path.join(folder, "csvs")
    files = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".csv"))
    folder_cases(cmp, "csv", files, FORMATS + ['{"format":"csv","csv_header":false}',
                                               '{"format":"csv","csv_delim":";"}'])


def rand_string(rng):
    pieces = ["a", "Z", "9", " ", "\t", "\n", "\"", "\\", "/", "\u00e9", "\u4e2d", "\U0001f600", "\x01", "\x1f",
              "\x7f", "\u2028", "col_1", ",", ";", "\r"]
    return "".join(rng.choice(pieces) for _ in range(rng.randint(0, 12)))


def rand_number(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return rng.choice([
            "0", "-0", "0.0", "-0.0", "1", "-1", "1.0", "100.0", "1.5", "0.1", "18446744073709551615",
            "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "9223372036854775807",
            "9007199254740993", "1e308", "1e309", "1e400", "-1e-400", "5e-324", "4.9e-324",
            "1.7976931348623157e308", "2.2250738585072014e-308", "0.30000000000000004", "0.1e1", "1E2", "1E+2",
            "1e16", "0.000012", "0.0000012", "123456789012345678901234567890"])
    if kind == 1:
        return rng.choice(["%.17g" % rng.uniform(-1e6, 1e6), "%.15g" % rng.uniform(0, 1), repr(rng.uniform(-1e3, 1e3)),
                           repr(rng.uniform(-1, 1) * 10 ** rng.randrange(-30, 30))])
    if kind == 2:
        return str(rng.randint(-2 ** 64, 2 ** 65))
    # Every layout: leading and ending zeros, short and long wholes and
    # fractions, exponents; short ones are copied as they stand when they are
    # already in the written form.
    digits = lambda n: "".join(rng.choice("0000123456789") for _ in range(n))
    text = ("-" if rng.random() < 0.3 else "") + rng.choice(["0", str(rng.randrange(1, 10)) + digits(rng.randrange(0, 18))])
    if rng.random() < 0.7:
        text += "." + digits(rng.randrange(1, 19))
    if rng.random() < 0.15:
        text += rng.choice("eE") + rng.choice(["", "+", "-"]) + digits(rng.randrange(1, 4))
    return text + " " * rng.choice([0, 0, 0, 1, 17])


def rand_json(rng, depth=0):
    r = rng.random()
    if depth > 3 or r < 0.3:
        return rand_number(rng)
    if r < 0.55:
        return json.dumps(rand_string(rng), ensure_ascii=rng.random() < 0.5)
    if r < 0.65:
        return rng.choice(["true", "false", "null"])
    if r < 0.8:
        return "[" + ",".join(rand_json(rng, depth + 1) for _ in range(rng.randint(0, 4))) + "]"
    keys = [rand_string(rng) for _ in range(rng.randint(0, 5))]
    if keys and rng.random() < 0.2:
        keys.append(keys[0])  # a repeated key
    sp = rng.choice(["", " ", "\t", " \n "[:2]])
    return "{" + ",".join(json.dumps(k) + sp + ":" + sp + rand_json(rng, depth + 1) for k in keys) + "}"


def rand_ndjson(rng):
    lines = []
    for _ in range(rng.randint(0, 40)):
        r = rng.random()
        if r < 0.05:
            line = b""
        elif r < 0.1:
            line = b"{bad json"
        elif r < 0.13:
            line = b"\"\xff\xfe\""  # not UTF-8
        elif r < 0.16:
            line = b"\xef\xbb\xbf" + rand_json(rng).encode()  # BOM
        else:
            line = (rng.choice(["", " "]) + rand_json(rng) + rng.choice(["", " ", "\t"])).encode()
        lines.append(line + rng.choice([b"\n", b"\r\n", b"\n", b"\r"]))
    data = b"".join(lines)
    if data and rng.random() < 0.3:
        data = data.rstrip(b"\r\n")  # no line end at the end
    return data


def rand_csv(rng):
    cols = rng.randint(1, 5)
    rows = []
    for _ in range(rng.randint(0, 30)):
        n = cols if rng.random() < 0.8 else rng.randint(1, cols + 2)
        fields = []
        for _ in range(n):
            s = rand_string(rng)
            if rng.random() < 0.5 or any(c in s for c in ",\"\r\n"):
                s = "\"" + s.replace("\"", "\"\"") + "\""
            fields.append(s)
        rows.append(",".join(fields))
    data = rng.choice(["\n", "\r\n", "\r"]).join(rows).encode()
    if rng.random() < 0.1:
        data = b"\xef\xbb\xbf" + data
    if rng.random() < 0.1:
        data += b"\n\xff,x\n"
    return data


def rand_big_csv(rng, delimiter):
    """Thousands of rows that cross the 8 KiB reads anywhere: long quoted and
    unquoted fields, quotes mid-field and after a closing quote, every line
    end (CR alone too) and blank lines, rows longer than the header, a
    sequence cut by a read, and at times bytes that are not UTF-8."""
    d = delimiter
    pieces = ["ab", "x y", "\u00e9", "\u4e2d\u6587", "\U0001f600", "\"", "\\", "\t", "\x01", "\r", "\n", "\r\n",
              ",", ";", d, "col_2"]
    cols = rng.randint(1, 6)
    out = []
    bad = rng.random() < 0.3
    for _ in range(rng.randint(300, 3000)):
        n = cols if rng.random() < 0.9 else rng.randint(1, cols + 3)
        fields = []
        for _ in range(n):
            r = rng.random()
            if r < 0.02:
                text = "".join(rng.choice(pieces) for _ in range(rng.randint(100, 3000)))
            else:
                text = "".join(rng.choice(pieces) for _ in range(rng.randint(0, 6)))
            kind = rng.random()
            if kind < 0.45 or any(c in text for c in (d, "\"", "\r", "\n")):
                field = "\"" + text.replace("\"", "\"\"") + "\""
                if rng.random() < 0.03:
                    field += rng.choice(["tail", "\"x", " "])  # text after the closing quote
            else:
                field = text
            fields.append(field.encode())
        row = d.encode().join(fields)
        if bad and rng.random() < 0.01:
            row += rng.choice([b"\xff", b"\xc3", b"\xe2\x82", b"\xc3(", b"\xed\xa0\x80"])
        out.append(row + rng.choice([b"\n", b"\r\n", b"\r", b"\n", b"\n\n", b"\r\n\r\n"]))
    data = b"".join(out)
    if rng.random() < 0.3:
        data = data.rstrip(b"\r\n")
    return data


NAME_PIECES = ["a", "b", "\"", "\\", "\t", "\n", "\u00e9", "\u4e2d", " ", "'", ":", "\x01", "\x7f"]


def random_cases(cmp, rng, n, work):
    many = os.path.join(work, "many rows \"q\"\\.ndjson")
    with open(many, "wb") as f:
        for i in range(1205):
            f.write(b'{"i":%d,"s":"r\\u00e9%d"}\n' % (i, i))
    for settings in ['{}', '{"skip":8}', '{"skip":97,"limit":10}', '{"skip":998}', '{"format":"lines","skip":5}',
                     '{"format":"csv","csv_header":false,"skip":99}']:
        cmp.check("many rows", settings, envelope(many))
        cmp.check("many rows contracted", settings, envelope(many), {"QOV_INPUT": work})
    for k in range(n):
        name = "".join(rng.choice(NAME_PIECES) for _ in range(rng.randint(1, 8))).replace("/", "_")
        path = os.path.join(work, "%d-%s" % (k, name))
        csv = rng.random() < 0.4
        with open(path, "wb") as f:
            f.write(rand_csv(rng) if csv else rand_ndjson(rng))
        fmt = '{"format":"csv"}' if csv else rng.choice(['{}', '{}', '{"format":"lines"}'])
        variant = rng.choice(VARIANTS + ['"csv_header":false', '"skip":1,"limit":0'])
        settings = with_variant(fmt, variant)
        extra = {rand_string(rng): json.loads(rand_json(rng)) for _ in range(rng.randint(0, 2))}
        items = envelope(path, extra, item_id=rand_string(rng), src=rand_string(rng))
        if rng.random() < 0.3:
            items += envelope(path)  # the same file twice in one run
        cmp.check("random %d" % k, settings, items)
        if rng.random() < 0.2:
            cmp.check("random %d contracted" % k, settings, items, {"QOV_INPUT": work})


def big_csv_cases(cmp, rng, n, work):
    for k in range(n):
        delimiter = rng.choice([",", ",", ";", "\t", "\\", "\x01", "a"])
        path = os.path.join(work, "big-%d.csv" % k)
        with open(path, "wb") as f:
            f.write(rand_big_csv(rng, delimiter))
        settings = json.dumps({"format": "csv", "csv_delim": delimiter}, separators=(",", ":"))
        variant = rng.choice(VARIANTS + ['"csv_header":false'])
        cmp.check("big csv %d" % k, with_variant(settings, variant), envelope(path))
        if rng.random() < 0.2:
            cmp.check("big csv %d contracted" % k, settings, envelope(path), {"QOV_INPUT": work})


def dirprobe_cases(cmp, trees):
    for tree in trees:
        tree = os.path.abspath(tree)
        sub = sorted(n for n in os.listdir(tree) if os.path.isdir(os.path.join(tree, n)))
        items = envelope(tree, {"extra": [1, "x"]}) + envelope(tree, item_id="second", src="s\"2")
        if sub:
            items += envelope(os.path.join(tree, sub[0]))
        for settings in ['{"hash":"none"}', '{}', '{"hash":"blake2b","return":"both"}', '{"return":"dirs"}',
                         '{"hash":"none","passthrough_input":true}', '{"mode":"diff","hash":"none"}',
                         '{"hash":"none","depth":1,"include":"*.dat"}']:
            cmp.check("dirprobe " + os.path.basename(tree), settings, items, tool="dirprobe")
            cmp.check("dirprobe contracted " + os.path.basename(tree), settings, items, {"QOV_INPUT": tree},
                      tool="dirprobe")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("base")
    ap.add_argument("new")
    ap.add_argument("--bench")
    ap.add_argument("--suite")
    ap.add_argument("--csv")
    ap.add_argument("--random", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--dirprobe", nargs="*", default=[])
    args = ap.parse_args()
    cmp = Comparer(os.path.abspath(args.base), os.path.abspath(args.new))
    work = tempfile.mkdtemp(prefix="compare-ingest-")
    try:
        if args.bench:
            bench_cases(cmp, os.path.abspath(args.bench))
        if args.suite:
            suite_cases(cmp, os.path.abspath(args.suite), work)
        if args.csv:
            csv_cases(cmp, os.path.abspath(args.csv))
        if args.random:
            random_cases(cmp, random.Random(args.seed), args.random, work)
            big_csv_cases(cmp, random.Random(args.seed + 1), max(1, args.random // 10), work)
        dirprobe_cases(cmp, args.dirprobe)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d cases, %d different" % (cmp.cases, cmp.failures))
    sys.exit(1 if cmp.failures else 0)


if __name__ == "__main__":
    main()
