#!/usr/bin/env python3
"""Writes the benchmark data sets, the same bytes for the same seed and size.

  gen_data.py --out DIR --items N [--seed S] [--hash-mb M] SET...

Sets (each a file or tree under DIR; "tidy" is the fast path of the JSON
and CSV code: short decimals, ASCII only, no escapes; "everyday" is data as
real systems send it):

  ndjson-tidy        objects of ~100 bytes: small integers, 3-6 digit decimals,
                     short ASCII strings, a small array
  ndjson-everyday    full-precision floats, integers near the 64-bit borders,
                     strings with escapes (\\t \\" \\\\ \\n \\u00e9), raw accents,
                     CJK and emoji, nested arrays and objects, one ~10 KB row in
                     every 2000
  ndjson-noesc       ndjson-everyday without any backslash escape
  csv-tidy           a header and four columns, some fields quoted around a comma
  csv-everyday       six columns: quoted fields holding commas, doubled quotes and
                     line breaks, empty fields, non-ASCII text, full-precision
                     numbers, one ~10 KB field in every 2000 records
  lines-tidy         ASCII log lines of ~80 bytes
  lines-everyday     log lines with quotes, tabs, backslashes, accents, CJK, emoji
                     and a ~10 KB line in every 2000
  spool-KIND-F       envelopes for spool, KIND tidy (~60-byte rows) or everyday
                     (ndjson-everyday objects), round-robin over F files named
                     out/partK.ndjson (relative to the tool's working directory);
                     F is 1, 4 or 64
  sum-KIND-F         envelopes for sumspool: N items over N/2 distinct rows, each
                     row twice, shuffled, row k always to file k % F; beside it
                     sum-KIND-F.rows, the same rows as plain lines (prefixed with
                     the file number and a tab when F > 1, so that a line-based
                     peer deduplicates per file)
  tree-tidy          N small files, 100 per directory (dNNNN/fNNN.dat)
  tree-everyday      N files with names holding blanks, accents, CJK, emoji, quotes
                     and several dots, 2-4 levels deep, sizes from 0 to 4 KiB, a
                     few hidden entries
  hash               hash/big.bin: M MiB of random bytes, alone in its directory

A set that exists with the same seed and size is kept (a .done marker per set).
"""
import argparse
import json
import os
import random
import shutil
import sys

WORDS = ["alpha", "beta", "gamma", "delta", "eps", "zeta", "eta", "theta", "iota", "kappa"]
ACCENTED = ["José", "Müller", "Ångström", "Françoise", "Łódź", "São Paulo", "naïve café", "Crème brûlée",
            "Øresund", "İstanbul"]
CJK = ["東京都", "北京市", "서울특별시", "大阪", "日本語のテキスト", "中文字符", "ข้อความ", "Ελληνικά"]
EMOJI = ["😀", "🚀", "👍🏽", "🇩🇪", "❤️", "🎉", "🤖", "☕"]
# Characters that the JSON writer escapes; "\x01" stands for the \u00e9
# escape, patched into the text after serialisation.
ESCAPED = ["\t", '"', "\\", "\n", "\x01"]


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).replace("\\u0001", "\\u00e9")


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def unicode_text(rng):
    parts = [rng.choice(ACCENTED), rng.choice(CJK)]
    if rng.random() < 0.5:
        parts.append(rng.choice(EMOJI))
    rng.shuffle(parts)
    return " ".join(parts)


def border_int(rng):
    pick = rng.randrange(4)
    if pick == 0:
        return 18446744073709551615 - rng.randrange(1000)
    if pick == 1:
        return 9223372036854775807 - rng.randrange(1000)
    if pick == 2:
        return -9223372036854775808 + rng.randrange(1000)
    return rng.randrange(-10**12, 10**12)


def full_float(rng):
    pick = rng.randrange(10)
    if pick == 0:
        return rng.random() * 1e-7          # exponent form: 1.2711949391786792e-08
    if pick == 1:
        return rng.uniform(-1, 1) * 1e23    # exponent form: 6.02214076e+23
    return rng.uniform(-1000, 1000)          # 56.92038748222122


def long_text(rng, size, escapes):
    out, length = [], 0
    while length < size:
        piece = rng.choice([words(rng, 6), unicode_text(rng), rng.choice(EMOJI)])
        if escapes and rng.random() < 0.2:
            piece += rng.choice(ESCAPED)
        out.append(piece)
        length += len(piece.encode()) + 1
    return " ".join(out)


# One everyday object: every row holds the float, integer and text kinds;
# half of them nest an array and an object; one in 2000 is ~10 KB long.
def everyday_row(rng, i, escapes):
    note = words(rng, 3)
    if escapes:
        note = rng.choice(WORDS) + rng.choice(ESCAPED) + words(rng, 2)
    row = {
        "id": i,
        "value": full_float(rng),
        "ratio": rng.random(),
        "big": border_int(rng),
        "name": unicode_text(rng),
        "note": note,
        "ok": rng.random() < 0.5,
    }
    if rng.random() < 0.5:
        row["tags"] = [rng.choice(WORDS), rng.randint(0, 99), [full_float(rng), None], {"k": rng.random() < 0.5}]
    if rng.random() < 0.5:
        row["geo"] = {"lat": rng.uniform(-90, 90), "lon": rng.uniform(-180, 180), "city": rng.choice(CJK)}
    if i % 2000 == 1999:
        if rng.random() < 0.5:
            row["blob"] = long_text(rng, 10000, escapes)
        else:
            row["series"] = [full_float(rng) for _ in range(450)]
    return row


def tidy_row(rng, i):
    return {
        "id": i,
        "user": rng.choice(WORDS) + str(rng.randint(0, 999)),
        "score": round(rng.uniform(-1000, 1000), 3),
        "ratio": round(rng.random(), 6),
        "ok": rng.random() < 0.5,
        "tags": [rng.choice(WORDS), rng.randint(0, 99)],
        "n": rng.randint(-50000, 50000),
    }


# spool's tidy row: ~60 bytes, the shape of the rows a host sends most.
def small_tidy_row(rng, i):
    return {"id": i, "name": "user%07d" % i, "score": round(rng.uniform(0, 100), 1), "ok": rng.random() < 0.5}


def gen_ndjson(rng, n, out, kind):
    for i in range(n):
        if kind == "tidy":
            row = tidy_row(rng, i)
        else:
            row = everyday_row(rng, i, escapes=kind == "everyday")
        out.write(compact(row) + "\n")


def csv_field(text):
    if any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def gen_csv_tidy(rng, n, out):
    out.write("id,name,city,note\n")
    for i in range(n):
        city = rng.choice(WORDS).capitalize()
        if rng.random() < 0.2:
            city = '"%s, %s"' % (city, rng.choice(["CA", "NY", "TX"]))
        note = rng.choice(WORDS) + " " + rng.choice(WORDS)
        if rng.random() < 0.3:
            note = '"%s, %s"' % (note, rng.choice(WORDS))
        out.write("%d,%s%d,%s,%s\n" % (i, rng.choice(WORDS), rng.randint(0, 999), city, note))


def gen_csv_everyday(rng, n, out):
    out.write("id,name,city,note,amount,comment\n")
    for i in range(n):
        name = "" if rng.random() < 0.1 else unicode_text(rng)
        city = "%s, %s" % (rng.choice(ACCENTED + CJK), rng.choice(["BY", "NRW", "CA", "東京"]))
        pick = rng.randrange(3)
        if pick == 0:
            note = 'he said "%s", then left' % rng.choice(WORDS)
        elif pick == 1:
            note = "first line\nsecond line, %s" % rng.choice(ACCENTED)
        else:
            note = words(rng, 2)
        amount = "" if rng.random() < 0.1 else repr(full_float(rng))
        comment = "" if rng.random() < 0.3 else words(rng, 2) + " " + rng.choice(EMOJI)
        if i % 2000 == 1999:
            comment = long_text(rng, 10000, escapes=True)
        fields = [str(i), name, city, note, amount, comment]
        out.write(",".join(csv_field(f) for f in fields) + "\n")


def gen_lines(rng, n, out, kind):
    for i in range(n):
        if kind == "tidy":
            out.write("2024-03-01T12:%02d:%02d INFO %s user%06d %d\n"
                      % (i // 60 % 60, i % 60, words(rng, 6), i, rng.randint(0, 99999)))
            continue
        user = rng.choice(ACCENTED + CJK)
        line = '2024-03-01T12:%02d:%02d.%03dZ\tWARN\tuser="%s" path=C:\\Users\\%s\\%s msg="%s %s"' % (
            i // 60 % 60, i % 60, rng.randrange(1000), user, rng.choice(WORDS), rng.choice(CJK),
            words(rng, 3), rng.choice(EMOJI))
        if i % 2000 == 1999:
            line += "\t" + long_text(rng, 10000, escapes=False).replace("\n", " ")
        out.write(line + "\n")


def envelope(i, path, row_text):
    return '{"t":"d","id":"item-%d","src":"bench","v":{"file":"%s","row":%s}}\n' % (i, path, row_text)


def make_row_text(rng, i, kind):
    return compact(small_tidy_row(rng, i) if kind == "tidy" else everyday_row(rng, i, escapes=True))


def gen_spool(rng, n, out, kind, files):
    for i in range(n):
        out.write(envelope(i, "out/part%d.ndjson" % (i % files), make_row_text(rng, i, kind)))


def gen_sum(rng, n, out, kind, files, rows_path):
    distinct = [make_row_text(rng, k, kind) for k in range((n + 1) // 2)]
    keys = [i // 2 for i in range(n)]
    rng.shuffle(keys)
    with open(rows_path, "w", encoding="utf-8", newline="") as rows:
        for i, k in enumerate(keys):
            out.write(envelope(i, "out/part%d.ndjson" % (k % files), distinct[k]))
            rows.write(("%d\t" % (k % files) if files > 1 else "") + distinct[k] + "\n")


def gen_tree_tidy(rng, n, root):
    for i in range(n):
        d = os.path.join(root, "d%04d" % (i // 100))
        if i % 100 == 0:
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%03d.dat" % (i % 100)), "wb") as f:
            f.write(b"x" * (64 + i % 200))


TOP_DIRS = ["Projekte 2023", "写真", "Ünïcode dir 😀", "src", "build output", "Données clients", "backup.old"]
STEMS = ["Rechnung März", "東京 写真", "😀 notes", "it's \"quoted\"", "résumé final", "data", "IMG_", "report v2",
         "naïve-café", "日本語ファイル", "a b  c"]
EXTS = [".pdf", ".jpg", ".JPG", ".tar.gz", ".txt", "", ".md", ".json", ".csv", ".backup.zip"]


def gen_tree_everyday(rng, n, root):
    made = 0
    d = 0
    while made < n:
        depth = rng.randint(1, 3)
        parts = [rng.choice(TOP_DIRS)] + ["%s %d" % (rng.choice(STEMS), rng.randrange(50)) for _ in range(depth)]
        parts[-1] += " %d" % d
        directory = os.path.join(root, *parts)
        os.makedirs(directory, exist_ok=True)
        count = min(rng.randint(20, 180), n - made)
        for k in range(count):
            name = "%s %d%s" % (rng.choice(STEMS), k, rng.choice(EXTS))
            if rng.random() < 0.02:
                name = "." + name
            with open(os.path.join(directory, name), "wb") as f:
                f.write(b"y" * rng.randrange(4097))
        made += count
        d += 1


def gen_hash(rng, mb, root):
    os.makedirs(root, exist_ok=True)
    chunk = rng.randbytes(1 << 20)
    with open(os.path.join(root, "big.bin"), "wb") as out:
        for k in range(mb):
            out.write(chunk[k % 7:] + chunk[:k % 7])


def build(name, args):
    rng = random.Random("%d/%s" % (args.seed, name))
    path = os.path.join(args.out, name)
    n = args.items
    kind, _, rest = name.partition("-")
    if name.startswith("tree-"):
        os.makedirs(path, exist_ok=True)
        (gen_tree_tidy if rest == "tidy" else gen_tree_everyday)(rng, n, path)
        return
    if name == "hash":
        gen_hash(rng, args.hash_mb, path)
        return
    with open(path, "w", encoding="utf-8", newline="") as out:
        if kind == "ndjson":
            gen_ndjson(rng, n, out, rest)
        elif name == "csv-tidy":
            gen_csv_tidy(rng, n, out)
        elif name == "csv-everyday":
            gen_csv_everyday(rng, n, out)
        elif kind == "lines":
            gen_lines(rng, n, out, rest)
        elif kind == "spool":
            row_kind, files = rest.split("-")
            gen_spool(rng, n, out, row_kind, int(files))
        elif kind == "sum":
            row_kind, files = rest.split("-")
            gen_sum(rng, n, out, row_kind, int(files), path + ".rows")
        else:
            sys.exit("unknown set: " + name)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--items", type=int, default=200000)
    parser.add_argument("--seed", type=int, default=42)
    parser.add_argument("--hash-mb", type=int, default=256)
    parser.add_argument("sets", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name in args.sets:
        size = args.hash_mb if name == "hash" else args.items
        marker = os.path.join(args.out, "." + name + ".done")
        stamp = "seed %d size %d\n" % (args.seed, size)
        if os.path.exists(marker) and open(marker).read() == stamp:
            continue
        target = os.path.join(args.out, name)
        if os.path.isdir(target):
            shutil.rmtree(target)
        build(name, args)
        with open(marker, "w") as f:
            f.write(stamp)


if __name__ == "__main__":
    main()
