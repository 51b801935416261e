#!/usr/bin/env python3
"""Writes the benchmark inputs: gen_data.py ndjson|csv ROWS PATH.

ndjson: objects of about 100 bytes with integers, floats, short strings and
a small array. csv: a header and four columns, some fields quoted around a
comma. The same seed gives the same file every time.
"""
import json
import random
import sys

WORDS = ["alpha", "beta", "gamma", "delta", "eps", "zeta", "eta", "theta", "iota", "kappa"]


def ndjson(rng, rows, out):
    for i in range(rows):
        record = {
            "id": i,
            "user": rng.choice(WORDS) + str(rng.randint(0, 999)),
            "score": round(rng.uniform(-1000, 1000), 3),
            "ratio": round(rng.random(), 6),
            "ok": rng.random() < 0.5,
            "tags": [rng.choice(WORDS), rng.randint(0, 99)],
            "n": rng.randint(-50000, 50000),
        }
        out.write(json.dumps(record, separators=(",", ":")) + "\n")


def csv(rng, rows, out):
    out.write("id,name,city,note\n")
    for i in range(rows):
        city = rng.choice(WORDS).capitalize()
        if rng.random() < 0.2:
            city = '"%s, %s"' % (city, rng.choice(["CA", "NY", "TX"]))
        note = rng.choice(WORDS) + " " + rng.choice(WORDS)
        if rng.random() < 0.3:
            note = '"%s, %s"' % (note, rng.choice(WORDS))
        out.write("%d,%s%d,%s,%s\n" % (i, rng.choice(WORDS), rng.randint(0, 999), city, note))


def main():
    kind, rows, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(path, "w", encoding="utf-8", newline="") as out:
        {"ndjson": ndjson, "csv": csv}[kind](random.Random(42), rows, out)


if __name__ == "__main__":
    main()
