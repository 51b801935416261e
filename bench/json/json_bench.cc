// Throughput of the JSON reader and writer on generated NDJSON records
// (objects with escaped and non-ASCII strings, floats and integers), beside
// RapidJSON's DOM on the same bytes when it is available. Ends with the ratio
// of our throughput to RapidJSON's for each pair.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "toolkit/json.h"

#ifdef HAVE_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

namespace {

// Joins randomly chosen pieces until the text has at least `length` bytes. Only whole pieces are
// added, so the result can run over by up to 11 bytes (the longest piece has 12), but an escape or
// a UTF-8 sequence is never cut.
std::string random_text(std::mt19937_64& rng, size_t length) {
  // The pieces are already in JSON source form: "\\n" here is a backslash and an n, not a line
  // feed. A piece with a bare quote or control character would break the records, which insert
  // this text unescaped.
  static const char* const kPieces[] = {"alpha", "beta ", "gamma", " ", "\\\"", "\\n", "\\t", "/",
                                        "\xC3\xA9", "\xE4\xB8\xAD", "path/to/file", "\\\\", "0123456789"};
  std::string s;
  while (s.size() < length) s += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
  return s;
}

// Scales a draw from [-1, 1) by one of four factors, so that both plain and exponent forms turn
// up: 0.5 with 1e-6 gives 5e-7.
std::string random_float(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  double scale[] = {1.0, 1000.0, 1e-6, 1e12};
  std::string out;
  toolkit::write_json_double(unit(rng) * scale[rng() % 4], out);
  return out;
}

// One NDJSON record per line, about 450 bytes on average.
std::vector<std::string> make_records(size_t count) {
  // The fixed seed gives every run of one build the same records, so its figures can be compared.
  std::mt19937_64 rng(42);
  std::vector<std::string> lines;
  lines.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string r;
    auto add = [&r](std::string_view piece) { r.append(piece); };
    add("{\"id\":");
    add(std::to_string(i));
    add(",\"src\":\"");
    add(random_text(rng, 12));
    add("\",\"ts\":");
    add(std::to_string(1700000000000ull + rng() % 100000000));
    add(",\"score\":");
    add(random_float(rng));
    // The sign is literal text before an unsigned draw, so a draw of 0 yields -0, which JSON
    // allows.
    add(",\"delta\":-");
    add(std::to_string(rng() % 100000));
    add(",\"ok\":");
    add(rng() % 2 ? "true" : "false");
    add(",\"note\":null,\"tags\":[\"");
    add(random_text(rng, 4));
    add("\",\"");
    add(random_text(rng, 6));
    add("\"],\"geo\":{\"lat\":");
    add(random_float(rng));
    add(",\"lon\":");
    add(random_float(rng));
    add(",\"alt\":");
    add(std::to_string(rng() % 9000));
    add("},\"values\":[");
    // Even slots hold integers and odd slots floats, three of each.
    for (int k = 0; k < 6; ++k) {
      if (k > 0) add(",");
      add(k % 2 ? random_float(rng) : std::to_string(rng() % 1000000));
    }
    add("],\"text\":\"");
    add(random_text(rng, 80 + rng() % 80));
    add("\"}");
    lines.push_back(std::move(r));
  }
  return lines;
}

// Built on the first call and shared by all benchmarks after that, so both libraries see identical
// bytes.
const std::vector<std::string>& records() {
  static const std::vector<std::string> lines = make_records(20000);
  return lines;
}

// Counts input bytes without line ends. The write benchmarks use this figure too, so their rates
// are per input byte, whatever length the output has.
int64_t total_bytes() {
  int64_t n = 0;
  for (const auto& line : records()) n += static_cast<int64_t>(line.size());
  return n;
}

// Each result is destroyed inside the loop, so the time includes freeing the parsed value.
void BM_Parse_Toolkit(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& line : records()) {
      auto r = toolkit::parse_json(line);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}

void BM_Write_Toolkit(benchmark::State& state) {
  std::vector<toolkit::Value> values;
  // Parsing is done before the timed loop, which leaves only writing to be measured.
  for (const auto& line : records()) values.push_back(*toolkit::parse_json(line));
  std::string out;
  for (auto _ : state) {
    for (const auto& v : values) {
      // write_json appends, so without this the text would grow with every record.
      out.clear();
      toolkit::write_json(v, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}

void BM_ParseWrite_Toolkit(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    for (const auto& line : records()) {
      auto r = toolkit::parse_json(line);
      out.clear();
      toolkit::write_json(*r, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}

// PrintRatios looks these functions up by name, as BM_, the operation and _Toolkit; a renamed one
// drops out of the ratios.
BENCHMARK(BM_Parse_Toolkit);
BENCHMARK(BM_Write_Toolkit);
BENCHMARK(BM_ParseWrite_Toolkit);

#ifdef HAVE_RAPIDJSON
// A new Document per record puts its setup and release in the measured time, matching the
// toolkit's parse loop.
void BM_Parse_RapidJSON(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& line : records()) {
      rapidjson::Document d;
      d.Parse(line.data(), line.size());
      benchmark::DoNotOptimize(d.HasParseError());
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}

void BM_Write_RapidJSON(benchmark::State& state) {
  std::vector<rapidjson::Document> docs(records().size());
  for (size_t i = 0; i < docs.size(); ++i) docs[i].Parse(records()[i].data(), records()[i].size());
  rapidjson::StringBuffer buffer;
  for (auto _ : state) {
    for (const auto& d : docs) {
      buffer.Clear();
      // A Writer tracks the nesting of a single JSON text, so each document gets its own while the
      // buffer is reused.
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      d.Accept(writer);
      benchmark::DoNotOptimize(buffer.GetString());
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}

void BM_ParseWrite_RapidJSON(benchmark::State& state) {
  rapidjson::StringBuffer buffer;
  for (auto _ : state) {
    for (const auto& line : records()) {
      rapidjson::Document d;
      d.Parse(line.data(), line.size());
      buffer.Clear();
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      d.Accept(writer);
      benchmark::DoNotOptimize(buffer.GetString());
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}

BENCHMARK(BM_Parse_RapidJSON);
BENCHMARK(BM_Write_RapidJSON);
BENCHMARK(BM_ParseWrite_RapidJSON);
#endif

// Prints as usual and keeps each benchmark's bytes per second for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median stands for the benchmark (it is reported last).
    for (const auto& run : runs) {
      // A mean or stddev has the same function name and would overwrite the stored rate.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      // SetBytesProcessed creates this counter; a run without it stores nothing.
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rate_[run.run_name.function_name] = it->second.value;
    }
  }

  // Prints a line only when both sides of a pair have a rate, so filtered runs or a build without
  // RapidJSON skip it. Above 1 the toolkit is faster: 300 MB/s against 200 gives 1.50x.
  void PrintRatios() const {
    for (const char* op : {"Parse", "Write", "ParseWrite"}) {
      auto ours = rate_.find(std::string("BM_") + op + "_Toolkit");
      auto theirs = rate_.find(std::string("BM_") + op + "_RapidJSON");
      if (ours == rate_.end() || theirs == rate_.end() || theirs->second <= 0) continue;
      std::printf("%-10s toolkit %8.1f MB/s  rapidjson %8.1f MB/s  ratio %.2fx\n", op, ours->second / 1e6,
                  theirs->second / 1e6, ours->second / theirs->second);
    }
  }

 private:
  std::map<std::string, double> rate_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the library's own flags from argv, so anything left over is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // This first use of records() generates them before any timing starts.
  std::printf("%zu records, %lld bytes\n", records().size(), static_cast<long long>(total_bytes()));
#ifndef HAVE_RAPIDJSON
  std::printf("rapidjson headers not found: running without the comparison\n");
#endif
  RatioReporter reporter;
  // The reporter collects rates during this call, so the ratios can only be printed afterwards.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
