// Conformance with the public csv-spectrum corpus: each csvs/X.csv read by
// ingest with the header on gives exactly the rows of json/X.json.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "expected_output.h"
#include "toolkit/json.h"

namespace {

namespace fs = std::filesystem;
using toolkit::Value;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The `row` of every data envelope, in order.
Value rows_of(const std::string& out) {
  toolkit::Array rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto envelope = toolkit::parse_json(line);
    if (!envelope.ok()) {
      ADD_FAILURE() << "not JSON: " << line;
      continue;
    }
    if (envelope->get("t")->as_string() == "d") rows.push_back(*envelope->get("v")->get("row"));
  }
  return Value(std::move(rows));
}

TEST(CsvSpectrum, EveryFileGivesTheExpectedRows) {
  const fs::path corpus = CSV_SPECTRUM_DIR;
  if (!fs::is_directory(corpus / "csvs")) GTEST_SKIP() << "csv-spectrum not found at " << corpus;
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(corpus / "csvs")) {
    const std::string name = entry.path().stem().string();
    // Its expected file disagrees with the CSV itself (another phone number,
    // and one object instead of a list), so it cannot serve as a reference.
    if (name == "location_coordinates") continue;
    auto expected = toolkit::parse_json(slurp(corpus / "json" / (name + ".json")));
    ASSERT_TRUE(expected.ok()) << name;
    auto got = ingest_test::run_ingest(".", R"({"format":"csv"})",
                                       ingest_test::item("{\"path\":" + ingest_test::json_quoted(entry.path().string()) + "}"));
    EXPECT_EQ(got.err.find("\"type\":\"error\""), std::string::npos) << name << "\n" << got.err;
    EXPECT_EQ(toolkit::to_json(rows_of(got.out)), toolkit::to_json(*expected)) << name;
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
