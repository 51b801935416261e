/*
 * Parses small JSON texts and checks the Settings that read_settings makes of them. Values of the
 * wrong type or spelling never raise an error here: the field falls back to its default, and the
 * tests show where that line is drawn for each key.
 */
#include "settings.h"

#include <string>

#include <gtest/gtest.h>

#include "toolkit/json.h"

namespace {

using sumspool::IndexAlgo;
using sumspool::Settings;

Settings read(const std::string& text) {
  auto parsed = toolkit::parse_json(text);
  // A text that does not parse fails the test here, and a default Value is read instead so that
  // the missing result is not dereferenced.
  EXPECT_TRUE(parsed.ok()) << text;
  return sumspool::read_settings(parsed.ok() ? *parsed : toolkit::Value());
}

TEST(Settings, NonObjectsGiveEveryDefault) {
  // The last text holds a usable object inside an array, which must not be searched for settings.
  for (const char* text : {"[]", "\"blake2b\"", "null", "[{\"hash\":\"blake2b\"}]"}) {
    Settings s = read(text);
    EXPECT_EQ(s.hash, IndexAlgo::kXxh3);
    EXPECT_FALSE(s.hash_field.has_value());
    EXPECT_TRUE(s.sidecar);
    EXPECT_EQ(s.default_file, "out.ndjson");
    EXPECT_EQ(s.max_open, 32u);
  }
}

TEST(Settings, HashNamesAreExactWords) {
  // Matching is case-sensitive and does not trim, so "BLAKE2B" and "blake2b " both end up as XXH3.
  const std::pair<const char*, IndexAlgo> cases[] = {
      {R"({"hash":"blake2"})", IndexAlgo::kBlake2b64},
      {R"({"hash":"blake2b"})", IndexAlgo::kBlake2b64},
      {R"({"hash":"blake2b64"})", IndexAlgo::kBlake2b64},
      {R"({"hash":"BLAKE2B"})", IndexAlgo::kXxh3},
      {R"({"hash":"blake2b "})", IndexAlgo::kXxh3},
      {R"({"hash":"xxhash"})", IndexAlgo::kXxh3},
      {R"({"hash":1})", IndexAlgo::kXxh3},
      {R"({"hash":null})", IndexAlgo::kXxh3},
      {R"({})", IndexAlgo::kXxh3},
  };
  for (const auto& [text, algo] : cases) EXPECT_EQ(read(text).hash, algo) << text;
}

TEST(Settings, HashFieldTakesAnyStringOnly) {
  EXPECT_EQ(read(R"({"hash_field":"id"})").hash_field, std::optional<std::string>("id"));
  // An empty string is kept as a field name and differs from having no hash_field.
  EXPECT_EQ(read(R"({"hash_field":""})").hash_field, std::optional<std::string>(""));
  for (const char* text : {R"({"hash_field":null})", R"({"hash_field":5})", R"({"hash_field":["id"]})"}) {
    EXPECT_FALSE(read(text).hash_field.has_value()) << text;
  }
}

TEST(Settings, OnlyJsonFalseTurnsTheSidecarOff) {
  EXPECT_FALSE(read(R"({"sidecar":false})").sidecar);
  // 0 and the string "false" are not the JSON value false, so they leave the sidecar on.
  for (const char* text : {R"({"sidecar":true})", R"({"sidecar":0})", R"({"sidecar":"false"})", R"({})"}) {
    EXPECT_TRUE(read(text).sidecar) << text;
  }
}

TEST(Settings, WriterKeysAreReadBesideTheOwnOnes) {
  // A max_open of 0 is kept as given, while a flush_every of -1 becomes 1000. The number among the
  // csv_columns is dropped and its neighbours stay in order.
  Settings s = read(R"({"default_file":"d.txt","max_open":0,"flush_every":-1,"format":"csv",
                        "csv_columns":["a",1,"b"],"write_mode":"truncate","pass_through":true,
                        "hash":"blake2b","sidecar":false})");
  EXPECT_EQ(s.default_file, "d.txt");
  EXPECT_EQ(s.max_open, 0u);
  EXPECT_EQ(s.flush_every, 1000u);
  EXPECT_EQ(s.format, "csv");
  EXPECT_EQ(s.csv_columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.write_mode, spool::WriteMode::kTruncate);
  EXPECT_EQ(s.hash, IndexAlgo::kBlake2b64);
  EXPECT_FALSE(s.sidecar);
}

}  // namespace
