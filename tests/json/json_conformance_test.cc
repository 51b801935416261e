// Runs the reader over the public JSONTestSuite parsing corpus: every y_ file
// parses, every n_ file fails, i_ files may go either way but never crash,
// whatever parses survives a write and a second parse unchanged, and the
// transcoder writes exactly what a parse and a write would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/json.h"
#include "toolkit/utf8.h"

namespace toolkit {
namespace {

namespace fs = std::filesystem;

// TOOLKIT_CORPORA_DIR overrides the folder found when the build was configured.
fs::path corpus_dir() {
  const char* env = std::getenv("TOOLKIT_CORPORA_DIR");
  fs::path root = env != nullptr && *env != '\0' ? fs::path(env) : fs::path(TOOLKIT_CORPORA_DIR);
  return root / "JSONTestSuite" / "test_parsing";
}

struct CorpusFile {
  std::string name;
  std::string bytes;
};

std::vector<CorpusFile> load_corpus() {
  std::vector<CorpusFile> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(corpus_dir(), ec)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files.push_back({entry.path().filename().string(), bytes.str()});
  }
  return files;
}

class JsonConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = load_corpus();
    if (files_.empty()) GTEST_SKIP() << "no JSONTestSuite corpus at " << corpus_dir();
  }
  std::vector<CorpusFile> files_;
};

TEST_F(JsonConformance, AcceptsYesAndRejectsNo) {
  int checked = 0;
  for (const auto& f : files_) {
    auto r = parse_json(f.bytes);
    if (f.name[0] == 'y') {
      EXPECT_TRUE(r.ok()) << f.name << ": " << r.error().to_string();
      ++checked;
    } else if (f.name[0] == 'n') {
      EXPECT_FALSE(r.ok()) << f.name << " parsed as " << to_json(*r);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST_F(JsonConformance, WhatParsesRoundTrips) {
  for (const auto& f : files_) {
    auto first = parse_json(f.bytes);
    if (!first.ok()) continue;
    const std::string written = to_json(*first);
    EXPECT_TRUE(is_valid_utf8(written)) << f.name;
    auto second = parse_json(written);
    ASSERT_TRUE(second.ok()) << f.name << ": " << written << ": " << second.error().to_string();
    EXPECT_TRUE(*second == *first) << f.name << ": " << written;
    EXPECT_EQ(to_json(*second), written) << f.name;
  }
}

TEST_F(JsonConformance, TranscodingWritesWhatParsingAndWritingWrite) {
  for (const auto& f : files_) {
    auto parsed = parse_json(f.bytes);
    std::string out = "kept";
    if (transcode_json(f.bytes, out)) {
      ASSERT_TRUE(parsed.ok()) << f.name << " transcoded but does not parse";
      EXPECT_EQ(out, "kept" + to_json(*parsed)) << f.name;
    } else {
      EXPECT_EQ(out, "kept") << f.name;
    }
  }
}

}  // namespace
}  // namespace toolkit
