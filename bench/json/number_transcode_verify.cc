// Compares the transcoder's numbers with a parse and a write of the same
// text on many random numbers: random doubles printed in their shortest
// form (fixed where that is how it reads, else with an exponent) and with
// %.17g, %.16g and %.15g, and random strings of 15 to 20 digits with a
// point and an exponent anywhere. Too slow for the test suite; run it by
// hand after a change to how numbers are read or written.
//   number_transcode_verify [count, default 1e8] [threads, default 4] [seed]
// Prints the count drawn and each mismatch (at most 20), and exits 1 on any.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "random_check.h"
#include "toolkit/compact_json.h"
#include "toolkit/json.h"

namespace {

using random_check::mismatch_count;
using random_check::print_lock;
using random_check::splitmix64;

// A random double: half of them with an exponent of 10^-12 to 10^25, where
// most data lies, the rest from any finite bit pattern.
double random_double(uint64_t& state) {
  const uint64_t r = splitmix64(state);
  uint64_t bits = r & ~(uint64_t{1} << 63);
  if (r & 1) bits = (bits & ((uint64_t{1} << 52) - 1)) | (static_cast<uint64_t>(1023 - 40 + (r >> 56) % 124) << 52);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return (r >> 1 & 1) ? -v : v;
}

// The text of one random number.
std::string random_number(uint64_t& state, uint64_t kind) {
  char buf[64];
  if (kind < 5) {
    const double v = random_double(state);
    if (!std::isfinite(v)) return "0.5";
    if (kind == 0) {
      // Shortest digits, positional in the range where that is shorter.
      const double a = std::fabs(v);
      const auto format = a >= 1e-4 && a < 1e16 ? std::chars_format::fixed : std::chars_format::scientific;
      return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, format).ptr);
    }
    if (kind == 1) return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    static const char* const kFormats[] = {"%.17g", "%.16g", "%.15g"};
    std::snprintf(buf, sizeof buf, kFormats[kind - 2], v);
    return buf;
  }
  // Digits as they come: 15 to 20 of them, ending zeros and all.
  const uint64_t r = splitmix64(state);
  const int count = 15 + static_cast<int>(r % 6);
  std::string digits;
  uint64_t d = splitmix64(state) ^ (splitmix64(state) << 1);
  for (int i = 0; i < count; ++i) {
    if (i % 16 == 15) d = splitmix64(state);
    digits += static_cast<char>('0' + (i == 0 ? 1 + d % 9 : d % 10));
    d /= 10;
  }
  std::string text = (r >> 8 & 1) ? "-" : "";
  const int point = static_cast<int>((r >> 9) % (count + 3)) - 2;  // -2, -1: leading zeros
  if (point <= 0) {
    text += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= count) {
    text += digits;
  } else {
    text += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  if ((r >> 16) % 3 == 0) text += "e" + std::to_string(static_cast<int>((r >> 20) % 61) - 30);
  return text;
}

void check_range(uint64_t seed, uint64_t count) {
  uint64_t state = seed;
  std::string text, got, want;
  for (uint64_t i = 0; i < count; ++i) {
    const std::string number = random_number(state, i % 6);
    // Room after the number or none: the transcoder reads numbers by one
    // load where there is room for it.
    text = "[" + number + (i & 8 ? "]" : ",0,1,2,3,4,5,6,7,8,9,0,1,2,3,4]");
    got.clear();
    want.clear();
    const bool done = toolkit::transcode_json(text, got);
    auto parsed = toolkit::parse_json(text);
    if (parsed.ok()) toolkit::write_json(*parsed, want);
    if (done == parsed.ok() && got == want) continue;
    if (mismatch_count++ < 20) {
      std::lock_guard<std::mutex> hold(print_lock);
      std::printf("mismatch %s: transcoded %s (%d), parsed and written %s\n", text.c_str(), got.c_str(),
                  static_cast<int>(done), want.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  return random_check::run(argc, argv, 100000000, "numbers", check_range);
}
