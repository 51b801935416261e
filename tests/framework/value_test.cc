/*
 * Exercises the JSON value type and its insertion-ordered map: positions and lookups must agree
 * after reinserting and erasing, equality must respect number kinds but not key order, and copies
 * must be independent. The last test assigns a value from elements nested inside itself, where the
 * source would be destroyed if the target were cleared first.
 */
#include "toolkit/value.h"

#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace {

using toolkit::Array;
using toolkit::Map;
using toolkit::Value;

TEST(Map, ReinsertKeepsFirstPositionAndLastValue) {
  Map m;
  m.insert("b", Value(1));
  m.insert("a", Value(2));
  m.insert("b", Value(3));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at(0).first, "b");
  EXPECT_EQ(*m.find("b"), Value(3));
  EXPECT_EQ(m.at(1).first, "a");
}

TEST(Map, LargeObjectsStayConsistent) {
  Map m;
  for (int i = 0; i < 5000; ++i) m.insert("k" + std::to_string(i), Value(i));
  // Every seventh key gets a new value without moving, so k7 holds -7 and is still at position 7.
  for (int i = 0; i < 5000; i += 7) m.insert("k" + std::to_string(i), Value(-i));
  ASSERT_EQ(m.size(), 5000u);
  for (int i = 0; i < 5000; ++i) {
    const Value* v = m.find("k" + std::to_string(i));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, Value(i % 7 == 0 ? -i : i));
    EXPECT_EQ(m.at(static_cast<size_t>(i)).first, "k" + std::to_string(i));
  }
  EXPECT_EQ(m.find("k5000"), nullptr);
  EXPECT_TRUE(m.erase("k10"));
  EXPECT_FALSE(m.erase("k10"));
  EXPECT_EQ(m.find("k10"), nullptr);
  // Erasing closes the gap, so each later entry moves down by one and lookups by key must still
  // find them.
  EXPECT_EQ(m.at(10).first, "k11");
  EXPECT_EQ(*m.find("k4999"), Value(4999));
  Map copy = m;
  EXPECT_EQ(*copy.find("k4997"), Value(4997));
  EXPECT_TRUE(copy == m);
}

TEST(Value, KindsAndEquality) {
  EXPECT_TRUE(Value(0).is_u64());
  EXPECT_TRUE(Value(-1).is_i64());
  EXPECT_TRUE(Value(uint64_t{18446744073709551615ULL}).is_u64());
  EXPECT_EQ(Value(5), Value::signed_int(5));
  EXPECT_FALSE(Value(1) == Value(1.0));
  // The two zeros compare equal as doubles, so this needs more than the built-in comparison.
  EXPECT_FALSE(Value(0.0) == Value(-0.0));
  EXPECT_TRUE(Value(nullptr) == Value());
  EXPECT_FALSE(Value("1") == Value(1));
  Map a, b;
  a.insert("x", Value(1));
  a.insert("y", Value(Array{Value(true)}));
  b.insert("y", Value(Array{Value(true)}));
  b.insert("x", Value(1));
  EXPECT_EQ(Value(a), Value(b));  // key order does not matter for equality
  Value deep(a);
  Value copy = deep;
  copy.as_object().find("y")->as_array().push_back(Value(false));
  EXPECT_EQ(deep.get("y")->as_array().size(), 1u);
}

TEST(Value, AssignsFromItsOwnParts) {
  Value v(Array{Value(Map{}), Value("inner")});
  v.as_array()[0].as_object().insert("k", Value(Array{Value(1), Value("x")}));
  v = std::move(v.as_array()[0]);  // the source lives inside the target
  ASSERT_TRUE(v.is_object());
  // Copied out now because the next assignment replaces the object that holds it.
  Value k = *v.get("k");
  v = v.as_object().find("k")->as_array()[1];  // a copy from inside
  EXPECT_EQ(v, Value("x"));
  Value& self = v;
  v = self;
  v = std::move(self);
  EXPECT_EQ(v, Value("x"));
  Value moved = std::move(k);
  EXPECT_TRUE(k.is_null());  // a moved-from container is left null
  EXPECT_EQ(moved, Value(Array{Value(1), Value("x")}));
  EXPECT_THROW((void)moved.as_string(), std::bad_variant_access);
}

}  // namespace
