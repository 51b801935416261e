#!/usr/bin/env python3
"""Generates the powers of ten of the shortest double-to-decimal conversion.

shortest_double.cc scales a double v = c * 2^q by 10^-k, with k chosen from q
so that the rounding interval of v spans between 1 and 10 units of 10^k. The
scaling multiplies 4c (and the interval bounds 4c-2, 4c-1, 4c+2), shifted left
by h = q + floor(log2 10^-k) + 1, by the 128-bit g = floor(10^-k / 2^r) + 1,
r = floor(log2 10^-k) - 127 (so 2^127 <= g < 2^128), and keeps the top 64 bits
of the 192-bit product, rounded to odd: bit 0 is set when bits 60 to 127 are
not all zero. That is exact when

  * the shifted multiplier stays below 2^60 (h lies in 1..4): then the excess
    of g over the true 10^-k / 2^r adds less than 2^60 to the product, which
    the rounding to odd ignores, so an exact integer stays even when it is;
  * every scaled value that is not an integer lies at least 2^-68 away from
    the integers: then the same excess can neither carry it over the next
    integer nor hide its fraction.

Python's integers check both for every binary exponent q of a double and
every multiplier up to 4 * 2^53 + 2 (more than the conversion uses): the
least distance of m * 2^q / 10^k from the integers over 1 <= m <= M comes
from the one-sided best approximations (semiconvergents) of 2^q / 10^k. The
script also checks the shift-and-multiply forms of floor(q log10 2),
floor(q log10 2 + log10 3/4) and floor(e log2 10) over their ranges.

    python3 frameworks/toolkit/tools/gen_shortest_double_table.py          # rewrite the table
    python3 frameworks/toolkit/tools/gen_shortest_double_table.py --check  # compare only

--check exits 0 when the committed table equals a fresh generation and every
check above holds, 1 otherwise.
"""

import argparse
import math
import os
import random
import sys
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUTPUT = os.path.normpath(os.path.join(HERE, "..", "src", "shortest_double_pow10.inc"))

# Binary exponents q of v = c * 2^q: subnormals have q = -1074 and c < 2^52,
# normal doubles -1074 <= q <= 971 and 2^52 <= c < 2^53.
MIN_Q, MAX_Q = -1074, 971
MAX_MULTIPLIER = 4 * 2**53 + 2
# Shift-and-multiply forms, as in the C++ code (an arithmetic right shift).
LOG10_2 = (315653, 20)            # floor(q log10 2) = (q * 315653) >> 20
LOG10_3_4 = 131008                # floor(q log10 2 + log10 3/4) = (q * 315653 - 131008) >> 20
LOG2_10 = (1741647, 19)           # floor(e log2 10) = (e * 1741647) >> 19
LOG_RANGE = 1100                  # checked for |q| and |e| up to this (more than the doubles need)


def floor_log10_pow2(q):
    return (q * LOG10_2[0]) >> LOG10_2[1]


def floor_log10_three_quarters_pow2(q):
    return (q * LOG10_2[0] - LOG10_3_4) >> LOG10_2[1]


def floor_log2_pow10(e):
    return (e * LOG2_10[0]) >> LOG2_10[1]


def exact_floor_log(x, base):
    """floor(log_base x) for a positive Fraction x and an integer base."""
    n = math.floor((math.log(x.numerator) - math.log(x.denominator)) / math.log(base))
    while Fraction(base) ** n > x:
        n -= 1
    while Fraction(base) ** (n + 1) <= x:
        n += 1
    return n


def check_logs():
    for q in range(-LOG_RANGE, LOG_RANGE + 1):
        assert floor_log10_pow2(q) == exact_floor_log(Fraction(2) ** q, 10), q
        want = exact_floor_log(Fraction(3, 4) * Fraction(2) ** q, 10)
        assert floor_log10_three_quarters_pow2(q) == want, q
    for e in range(-LOG_RANGE, LOG_RANGE + 1):
        assert floor_log2_pow10(e) == exact_floor_log(Fraction(10) ** e, 2), e


def min_residue(a, b, m):
    """min of (a * x) % b over 1 <= x <= m, for 0 < a < b and no x giving 0.

    The x with ever smaller residues are the denominators of the best lower
    approximations p/x of a/b: the semiconvergents from the convergents of even
    index, the last of them with a denominator within m gives the minimum."""
    num, den = a, b
    p2, q2, p1, q1 = 0, 1, 1, 0  # convergents n-2 and n-1
    best = 1
    n = 0
    while den:
        an = num // den
        num, den = den, num - an * den
        if n % 2 == 0 and q1 > 0:
            j = min(an, (m - q2) // q1)
            if j >= 1:
                best = q2 + j * q1
            if j < an:
                break
        p2, q2, p1, q1 = p1, q1, an * p1 + p2, an * q1 + q2
        n += 1
    return (a * best) % b


def self_test_min_residue():
    rng = random.Random(1)
    for _ in range(3000):
        b = rng.randint(2, 5000)
        a = rng.randint(1, b - 1)
        g = math.gcd(a, b)
        m = rng.randint(1, b // g - 1) if b // g > 1 else 1
        if b // g <= m:
            continue
        want = min((a * x) % b for x in range(1, m + 1))
        assert min_residue(a, b, m) == want, (a, b, m)


def least_distance(alpha, m):
    """min over 1 <= x <= m with x * alpha not an integer of its distance from
    the integers, as a Fraction."""
    a, b = alpha.numerator, alpha.denominator
    a %= b
    if a == 0:
        return None  # always an integer
    g = math.gcd(a, b)
    if b // g <= m:
        return Fraction(g, b)  # the nonzero residues are the multiples of g
    low = min_residue(a, b, m)
    high = b - min_residue(b - a, b, m)
    return Fraction(min(low, b - high), b)


def check_exactness():
    """The least distance over all exponents, and the shift range."""
    worst = Fraction(1)
    for q in range(MIN_Q, MAX_Q + 1):
        ks = {floor_log10_pow2(q)}
        if q > MIN_Q:
            ks.add(floor_log10_three_quarters_pow2(q))
        for k in ks:
            h = q + floor_log2_pow10(-k) + 1
            assert 1 <= h <= 4, (q, k, h)
            assert (MAX_MULTIPLIER << h) < 2**60, (q, h)
            d = least_distance(Fraction(2) ** q / Fraction(10) ** k, MAX_MULTIPLIER)
            if d is not None:
                assert d >= Fraction(1, 2**68), (q, k, float(d))
                worst = min(worst, d)
    return worst


def table():
    min_k = floor_log10_pow2(MIN_Q)
    max_k = floor_log10_pow2(MAX_Q)
    entries = []
    for e in range(-max_k, -min_k + 1):  # e = -k
        r = floor_log2_pow10(e) - 127
        p = Fraction(10) ** e / Fraction(2) ** r
        g = p.numerator // p.denominator + 1
        assert 2**127 <= g < 2**128, e
        entries.append((e, g))
    return min_k, max_k, entries


def render(worst):
    min_k, max_k, entries = table()
    lines = [
        "// Generated by frameworks/toolkit/tools/gen_shortest_double_table.py; do not edit.",
        "// Regenerate: python3 frameworks/toolkit/tools/gen_shortest_double_table.py",
        "//",
        "// For e = -k from %d to %d: g = floor(10^e / 2^r) + 1 with" % (-max_k, -min_k),
        "// r = floor(log2 10^e) - 127, as {high 64 bits, low 64 bits}. The script",
        "// checked that every scaled value that is not an integer lies at least",
        "// 2^%.1f from the integers (2^-68 needed)." % math.log2(worst),
        "",
        "constexpr int kMinK = %d;" % min_k,
        "constexpr int kMaxK = %d;" % max_k,
        "constexpr int kLog10Pow2Mul = %d, kLog10Pow2Shift = %d;" % LOG10_2,
        "constexpr int kLog10ThreeQuarters = %d;" % LOG10_3_4,
        "constexpr int kLog2Pow10Mul = %d, kLog2Pow10Shift = %d;" % LOG2_10,
        "",
        "constexpr Pow10 kPow10[] = {",
    ]
    for e, g in entries:
        lines.append("    {0x%016X, 0x%016X},  // 10^%d" % (g >> 64, g & (2**64 - 1), e))
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=DEFAULT_OUTPUT, help="the table file")
    parser.add_argument("--check", action="store_true", help="compare with the table file, write nothing")
    args = parser.parse_args()

    self_test_min_residue()
    check_logs()
    text = render(check_exactness())
    if not args.check:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text)
        return 0
    with open(args.output, encoding="utf-8") as f:
        committed = f.read()
    if committed != text:
        print("%s differs from a fresh generation; rerun without --check" % args.output)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
