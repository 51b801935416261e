#!/usr/bin/env python3
"""Two builds of ingest against each other, byte for byte: the standard
output, standard error and exit status of each run must be the same.

  compare_ingest.py OLD_BIN_DIR NEW_BIN_DIR [--bench DATA_DIR]
                    [--suite JSONTestSuite/test_parsing] [--csv csv-spectrum/csvs]
                    [--random N] [--seed S]

--bench   every ndjson-*, csv-* and lines-* data set of bench/gen_data.py in
          DATA_DIR, with the format its name gives
--suite   every file of the folder as an NDJSON input, as it stands and as the
          row of a line beside other rows
--csv     every file of the folder as a CSV input, with and without a header
--random  N files of generated NDJSON rows: numbers in every layout (short,
          full precision, 64-bit borders, exponents, leading and ending zeros,
          near the line's end and far from it), escapes of every kind in keys
          and values, raw non-ASCII text, repeated keys, nested values, white
          space, CR line ends, a BOM, and lines that are no JSON

Each input is handed to both builds as the path of one envelope on standard
input, from the same folder.
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile


def run(binary, settings, path):
    item = json.dumps({"t": "d", "id": "cmp", "src": "cmp", "v": {"path": path}}) + "\n"
    p = subprocess.run([binary, settings], input=item.encode(), capture_output=True, timeout=600)
    return p.returncode, p.stdout, p.stderr


class Comparer:
    def __init__(self, base, new):
        self.base, self.new = os.path.join(base, "ingest"), os.path.join(new, "ingest")
        self.cases = 0
        self.diffs = []

    def compare(self, label, settings, path):
        self.cases += 1
        a = run(self.base, settings, path)
        b = run(self.new, settings, path)
        if a != b:
            what = [name for name, x, y in zip(("exit status", "stdout", "stderr"), a, b) if x != y]
            self.diffs.append("%s (%s): %s differ" % (label, settings, ", ".join(what)))
            print("DIFF", self.diffs[-1], flush=True)


def random_number(rng):
    kind = rng.randrange(10)
    if kind == 0:
        return rng.choice(["0", "-0", "0.0", "-0.0", "1.0", "100.0", "9223372036854775807", "-9223372036854775808",
                           "-9223372036854775809", "18446744073709551615", "18446744073709551616", "1e400",
                           "-1e400", "1e-400", "5e-324", "4.9e-324", "1.7976931348623157e308", "9007199254740993",
                           "0.1e1", "1E2", "1e16", "0.000012", "0.0000012", "123456789012345678901234567890"])
    if kind == 1:
        return repr(rng.uniform(-1e3, 1e3))
    if kind == 2:
        return repr(rng.uniform(-1, 1) * 10 ** rng.randrange(-30, 30))
    if kind == 3:
        return str(rng.randrange(-2 ** 64, 2 ** 65))
    digits = lambda n: "".join(rng.choice("0000123456789") for _ in range(n))
    sign = "-" if rng.random() < 0.3 else ""
    whole = rng.choice(["0", str(rng.randrange(1, 10)) + digits(rng.randrange(0, 18))])
    text = sign + whole
    if rng.random() < 0.7:
        text += "." + digits(rng.randrange(1, 19))
    if rng.random() < 0.15:
        text += rng.choice("eE") + rng.choice(["", "+", "-"]) + digits(rng.randrange(1, 4))
    return text


def random_string(rng):
    pieces = ["a", "b", "key", " ", "\\t", "\\n", "\\\"", "\\\\", "\\/", "\\u00e9", "\\u00E9", "\\u0041", "\\u001f",
              "\\u001F", "\\u0000", "\\ud83d\\ude00", "\\b", "\\f", "\\r", "é", "東京", "😀", "$output/", "\u2028"]
    return '"' + "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 8))) + '"'


def random_value(rng, depth):
    kind = rng.randrange(8 if depth < 3 else 5)
    if kind < 2:
        return random_number(rng)
    if kind == 2:
        return random_string(rng)
    if kind == 3:
        return rng.choice(["true", "false", "null"])
    if kind == 4:
        return random_number(rng) + " " * rng.randrange(0, 20)
    if kind == 5:
        return "[" + ",".join(random_value(rng, depth + 1) for _ in range(rng.randrange(0, 5))) + "]"
    keys = [random_string(rng) for _ in range(rng.randrange(0, 6))]
    if keys and rng.random() < 0.15:
        keys.append(rng.choice(keys))  # a repeated key
    gap = lambda: rng.choice(["", "", "", " ", "\t", "  "])
    return "{" + gap() + ",".join(k + gap() + ":" + gap() + random_value(rng, depth + 1) + gap() for k in keys) + "}"


def random_line(rng):
    line = random_value(rng, 0) if rng.random() < 0.2 else random_value(rng, 2 if rng.random() < 0.5 else 0)
    if rng.random() < 0.8:
        line = "{" + '"id":%d,' % rng.randrange(1000) + '"x":' + line + "}"
    damage = rng.randrange(30)
    if damage == 0:
        line = line[: rng.randrange(len(line) + 1)]
    elif damage == 1:
        line = line.replace(",", ",,", 1)
    elif damage == 2:
        line += rng.choice([" x", ",", "}", " "])
    elif damage == 3:
        line = rng.choice(["01", "-", "1.", ".5", "1e", "+1", "[1,]", '{"a":}', "nul", "\"\\x\""])
    return line


def random_file(rng, path):
    lines = [random_line(rng) for _ in range(rng.randrange(1, 60))]
    text = "".join(line + rng.choice(["\n", "\n", "\n", "\r\n"]) for line in lines)
    if rng.random() < 0.1:
        text = "\ufeff" + text
    if rng.random() < 0.1:
        text = text.rstrip("\n")
    data = text.encode("utf-8", "surrogatepass")
    if rng.random() < 0.03:
        data += b'{"bad":"\xff"}\n'
    with open(path, "wb") as f:
        f.write(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("base")
    ap.add_argument("new")
    ap.add_argument("--bench")
    ap.add_argument("--suite")
    ap.add_argument("--csv")
    ap.add_argument("--random", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    cmp = Comparer(a.base, a.new)
    with tempfile.TemporaryDirectory() as work:
        if a.bench:
            for name in sorted(os.listdir(a.bench)):
                kind = name.split("-", 1)[0]
                settings = {"ndjson": "{}", "csv": '{"format":"csv"}', "lines": '{"format":"lines"}'}.get(kind)
                if settings and not name.startswith("."):
                    cmp.compare(name, settings, os.path.join(a.bench, name))
        if a.suite:
            for name in sorted(os.listdir(a.suite)):
                src = os.path.join(a.suite, name)
                cmp.compare(name, "{}", src)
                with open(src, "rb") as f:
                    body = f.read()
                mixed = os.path.join(work, "mixed.ndjson")
                with open(mixed, "wb") as f:
                    f.write(b'{"before":1}\n' + body.replace(b"\n", b" ") + b'\n{"after":[1.5,"x"]}\n')
                cmp.compare(name + " among rows", "{}", mixed)
        if a.csv:
            for name in sorted(os.listdir(a.csv)):
                src = os.path.join(a.csv, name)
                for settings in ('{"format":"csv"}', '{"format":"csv","csv_header":false}'):
                    cmp.compare(name, settings, src)
        rng = random.Random(a.seed)
        for i in range(a.random):
            path = os.path.join(work, "random-%d.ndjson" % i)
            random_file(rng, path)
            cmp.compare("random file %d (seed %d)" % (i, a.seed), "{}", path)
    print("%d cases, %d differ" % (cmp.cases, len(cmp.diffs)))
    sys.exit(1 if cmp.diffs else 0)


if __name__ == "__main__":
    main()
