#!/usr/bin/env python3
"""Writes one huge JSON line per shape into a directory, for bench/memory/run.sh.

Each shape is a top-level array of about 6 MB, so that the same line serves as
an NDJSON row and as the row of an envelope. Seeded, so runs compare.
usage: gen_lines.py DIR
"""
import json
import random
import string
import sys


def ints(rng):
    return "[" + ",".join(str(rng.randrange(100)) for _ in range(2_000_000)) + "]"


def short_strings(rng):
    letters = string.ascii_lowercase
    return json.dumps(["".join(rng.choices(letters, k=rng.randint(3, 9))) for _ in range(600_000)],
                      separators=(",", ":"))


def objects(rng):
    rows = [{"a": rng.randrange(1000), "b": "".join(rng.choices("xyz", k=3)), "c": rng.random() < 0.5}
            for _ in range(220_000)]
    return json.dumps(rows, separators=(",", ":"))


def one_letter_keys(rng):
    letters = string.ascii_letters
    rows = [{k: rng.randrange(10) for k in rng.sample(letters, 8)} for _ in range(130_000)]
    return json.dumps(rows, separators=(",", ":"))


def nested(rng):
    # Chains of 100 arrays, each level holding a few small numbers.
    def chain():
        text = "[" + ",".join(str(rng.randrange(10)) for _ in range(3)) + "]"
        for _ in range(99):
            text = "[" + str(rng.randrange(10)) + "," + text + "]"
        return text
    return "[" + ",".join(chain() for _ in range(13_000)) + "]"


def long_strings(rng):
    letters = string.ascii_letters + string.digits + " "
    return json.dumps(["".join(rng.choices(letters, k=1_000_000)) for _ in range(6)], separators=(",", ":"))


def floats(rng):
    return "[" + ",".join(repr(rng.uniform(-1e6, 1e6)) for _ in range(300_000)) + "]"


SHAPES = [
    ("ints", ints),
    ("short_strings", short_strings),
    ("objects", objects),
    ("one_letter_keys", one_letter_keys),
    ("nested", nested),
    ("long_strings", long_strings),
    ("floats", floats),
]


def main():
    out_dir = sys.argv[1]
    for name, make in SHAPES:
        line = make(random.Random(name))
        with open(f"{out_dir}/{name}.json", "w") as f:
            f.write(line + "\n")
    print(" ".join(name for name, _ in SHAPES))


if __name__ == "__main__":
    main()
