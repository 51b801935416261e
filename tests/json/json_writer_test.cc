#include <gtest/gtest.h>

#include "toolkit/json.h"

namespace toolkit {
namespace {

TEST(JsonWriter, WritesCompactInInsertionOrder) {
  Map m;
  m.insert("b", Value(1.0));
  m.insert("a", Value("q\"\n"));
  EXPECT_EQ(to_json(Value(std::move(m))), R"({"b":1.0,"a":"q\"\n"})");
}

}  // namespace
}  // namespace toolkit
