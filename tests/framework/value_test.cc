#include "toolkit/value.h"

#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "toolkit/json.h"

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

// Texts on both sides of the inline sizes: 14 bytes in a value, 7 in a key.
TEST(Value, TextsOfEveryLengthKeepTheirBytes) {
  for (size_t n = 0; n <= 40; ++n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>(i % 2 ? 'a' + i % 26 : '\0' + i);
    Value v(text);
    Value copy = v;
    Value moved = std::move(copy);
    EXPECT_EQ(v.as_string(), text) << n;
    EXPECT_EQ(moved.as_string(), text) << n;
    EXPECT_EQ(v, moved) << n;
    EXPECT_FALSE(v == Value(text + "x")) << n;

    Map m;
    m.insert(text, Value(n));
    m.insert(text + "!", Value(-1));
    Map keys = m;  // a copy keeps long keys in its own block
    m.clear();
    ASSERT_NE(keys.find(text), nullptr) << n;
    EXPECT_EQ(*keys.find(text), Value(n));
    EXPECT_EQ(keys.at(0).first, text);
    EXPECT_EQ(keys.at(1).first.size(), n + 1);
  }
}

TEST(Map, ParsedLongKeysOutliveTheirBlock) {
  // A parsed object keeps its long keys beside its entries; growing, erasing,
  // copying and moving a key out must each leave every key readable.
  auto parsed = toolkit::parse_json(R"({"k":1,"a long key number one":2,"short":3,"another long key, two":4})");
  ASSERT_TRUE(parsed.ok());
  Map m = std::move(parsed->as_object());
  Map copy = m;
  for (int i = 0; i < 40; ++i) m.insert_new("added key number " + std::to_string(i), Value(i));
  EXPECT_EQ(m.at(1).first, "a long key number one");
  EXPECT_EQ(*m.find("another long key, two"), Value(4));
  EXPECT_TRUE(m.erase("a long key number one"));
  EXPECT_EQ(m.at(2).first, "another long key, two");
  EXPECT_EQ(*m.find("added key number 39"), Value(39));
  toolkit::MapKey taken = std::move(copy.begin()[3].first);
  copy = Map();
  EXPECT_EQ(taken, "another long key, two");
  Map again = m;
  m = Map();
  EXPECT_EQ(again.size(), 43u);
  EXPECT_EQ(*again.find("another long key, two"), Value(4));
  EXPECT_EQ(again.at(42).first, "added key number 39");
}

TEST(Array, GrowsWithCopiesOfItsOwnValues) {
  Array a{Value("a value long enough for the heap"), Value(Array{Value(1)})};
  for (int i = 0; i < 100; ++i) a.push_back(a[static_cast<size_t>(i % 2)]);
  ASSERT_EQ(a.size(), 102u);
  EXPECT_EQ(a[101], Value(Array{Value(1)}));
  EXPECT_EQ(a[100].as_string(), "a value long enough for the heap");
  a.pop_back();
  a.shrink_to_fit();
  EXPECT_EQ(a.capacity(), 101u);
  Array b = a;
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.size(), 101u);
  EXPECT_FALSE(a == b);
}

}  // namespace
