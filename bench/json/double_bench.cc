// Cost of writing one double as JSON text, per kind of value: full-precision
// times and measurements (17 significant digits), random bit patterns (every
// exponent), short decimals such as 2.5 and 0.1, and whole numbers; beside
// it the digits alone, from shortest_decimal and from std::to_chars.
//   double_bench                          ns per double (Google Benchmark)
//   double_bench --instructions=<kind>    writes each double of that kind
//       kRounds times and prints the count, for
//       valgrind --tool=callgrind --toggle-collect='*write_all*'
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "shortest_double.h"
#include "toolkit/json.h"

namespace {

// Number of doubles in each kind's set. One benchmark iteration walks the whole set, so per-double
// figures divide by iterations times this count.
constexpr size_t kCount = 8192;
constexpr int kRounds = 16;

// The name serves both as the suffix of the benchmark names and as the value that --instructions=
// is matched against.
struct Kind {
  const char* name;
  std::vector<double> (*make)(std::mt19937_64& rng);
};

// Seconds since the epoch as a file's times are read: whole seconds plus
// nanoseconds / 10^9.
std::vector<double> timestamps(std::mt19937_64& rng) {
  // Values here lie between 2^30 and 2^31, where neighbouring doubles are 2^-22 (about 2.4e-7)
  // apart, so the nanosecond part is rounded to that step.
  std::vector<double> v;
  for (size_t i = 0; i < kCount; ++i)
    v.push_back(static_cast<double>(1735497600 + rng() % 100000000) + static_cast<double>(rng() % 1000000000) / 1e9);
  return v;
}

std::vector<double> measurements(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0.0, 100.0);
  std::vector<double> v;
  for (size_t i = 0; i < kCount; ++i) v.push_back(unit(rng));
  return v;
}

std::vector<double> bit_patterns(std::mt19937_64& rng) {
  std::vector<double> v;
  // Loops on the size, not on a counter, because rejected patterns must be replaced to reach
  // kCount.
  while (v.size() < kCount) {
    // Clears the sign bit, so no value is negative; the exponent and significand stay random.
    const uint64_t bits = rng() & ~(uint64_t{1} << 63);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d) && d != 0) v.push_back(d);
  }
  return v;
}

// As read from texts like 2.5, 0.1, 12.75 or 0.004.
std::vector<double> short_decimals(std::mt19937_64& rng) {
  std::vector<double> v;
  for (size_t i = 0; i < kCount; ++i) {
    // For example 25 and 1 give "25e-1", which reads as 2.5; the range runs from 1e-4 to 999.9.
    const std::string text = std::to_string(1 + rng() % 9999) + "e-" + std::to_string(1 + rng() % 4);
    v.push_back(std::strtod(text.c_str(), nullptr));
  }
  return v;
}

std::vector<double> whole_numbers(std::mt19937_64& rng) {
  std::vector<double> v;
  // Below 2^53, so the conversion is exact. Zero can occur here, unlike in bit_patterns.
  for (size_t i = 0; i < kCount; ++i) v.push_back(static_cast<double>(rng() % 2000000000));
  return v;
}

const Kind kKinds[] = {
    {"timestamp", timestamps}, {"measurement", measurements}, {"bits", bit_patterns},
    {"short", short_decimals}, {"whole", whole_numbers},
};

std::vector<double> values_of(const Kind& kind) {
  // The fixed seed gives every benchmark of a kind, and the instruction count, the same doubles,
  // which keeps their results comparable.
  std::mt19937_64 rng(7);
  return kind.make(rng);
}

// Kept out of line so that callgrind's toggle pattern finds a function to match; making the values
// then stays outside the count.
[[gnu::noinline]] size_t write_all(const std::vector<double>& values, std::string& out) {
  size_t bytes = 0;
  for (double d : values) {
    // Emptied for each double, so that out.size() below is the length of one text only.
    out.clear();
    toolkit::write_json_double(d, out);
    bytes += out.size();
  }
  return bytes;
}

void count_doubles(benchmark::State& state, size_t per_iteration) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(per_iteration));
  // A rate is count over time, and inverting it gives seconds per double: 81920 doubles in 1.6384
  // ms come out as 2e-8, that is 20 ns.
  state.counters["ns_per_double"] =
      benchmark::Counter(static_cast<double>(state.iterations() * static_cast<int64_t>(per_iteration)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WriteDouble(benchmark::State& state, const Kind* kind) {
  const std::vector<double> values = values_of(*kind);
  std::string out;
  // Reserved before the timed loop, to keep growth of the buffer out of the measurement.
  out.reserve(64);
  for (auto _ : state) benchmark::DoNotOptimize(write_all(values, out));
  count_doubles(state, values.size());
}

void BM_ShortestDecimal(benchmark::State& state, const Kind* kind) {
  const std::vector<double> values = values_of(*kind);
  for (auto _ : state) {
    // DoNotOptimize keeps the compiler from dropping a conversion whose result is otherwise
    // unused.
    for (double d : values) benchmark::DoNotOptimize(toolkit::shortest_decimal(d));
  }
  count_doubles(state, values.size());
}

void BM_ToChars(benchmark::State& state, const Kind* kind) {
  const std::vector<double> values = values_of(*kind);
  char text[64];
  for (auto _ : state) {
    for (double d : values)
      benchmark::DoNotOptimize(std::to_chars(text, text + sizeof text, d, std::chars_format::scientific).ptr);
  }
  count_doubles(state, values.size());
}

int count_instructions(std::string_view name) {
  for (const Kind& kind : kKinds) {
    if (name != kind.name) continue;
    const std::vector<double> values = values_of(kind);
    std::string out;
    out.reserve(64);
    size_t bytes = 0;
    // The values are made once and written 16 times, so the count to divide the instructions by is
    // 8192 * 16 = 131072, as printed below.
    for (int i = 0; i < kRounds; ++i) bytes += write_all(values, out);
    std::printf("%s: %zu doubles, %zu bytes\n", kind.name, values.size() * kRounds, bytes);
    return 0;
  }
  // The precision bounds the print, since a string_view need not end in a null byte.
  std::fprintf(stderr, "unknown kind: %.*s\n", static_cast<int>(name.size()), name.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kFlag = "--instructions=";
  // Handled before the benchmark library sees the arguments, as it would report this flag as
  // unrecognized. substr clamps to the length, so a shorter argument just fails to match.
  if (argc == 2 && std::string_view(argv[1]).substr(0, kFlag.size()) == kFlag)
    return count_instructions(std::string_view(argv[1]).substr(kFlag.size()));
  for (const Kind& kind : kKinds) {
    // The pointer to kind outlives this loop because kKinds has static storage; the benchmarks run
    // only later.
    benchmark::RegisterBenchmark((std::string("BM_WriteDouble/") + kind.name).c_str(), BM_WriteDouble, &kind);
    benchmark::RegisterBenchmark((std::string("BM_ShortestDecimal/") + kind.name).c_str(), BM_ShortestDecimal, &kind);
    benchmark::RegisterBenchmark((std::string("BM_ToChars/") + kind.name).c_str(), BM_ToChars, &kind);
  }
  // Removes the library's own flags from argv, so whatever remains is unrecognized and ends the
  // program with status 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
