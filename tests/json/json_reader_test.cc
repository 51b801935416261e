#include <gtest/gtest.h>

#include "toolkit/json.h"

namespace toolkit {
namespace {

TEST(JsonReader, ParsesNestedDocument) {
  auto r = parse_json(R"( {"b":[1,-2,2.5,"x"],"a":{"t":true,"n":null}} )");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(to_json(*r), R"({"b":[1,-2,2.5,"x"],"a":{"t":true,"n":null}})");
}

TEST(JsonReader, ReportsErrorWithPosition) {
  auto r = parse_json(R"({"a" 1})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "expected `:` at line 1 column 6");
}

}  // namespace
}  // namespace toolkit
