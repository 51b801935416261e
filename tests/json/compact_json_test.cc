// The reader of canonical compact JSON against the Value it was written
// from: every value ends where its text ends, every member and string reads
// back as the Value holds it, wherever the text's 32-byte blocks fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/compact_json.h"
#include "toolkit/json.h"

namespace toolkit {
namespace {

// Texts that the writer escapes or that look like structure inside strings.
const std::vector<std::string> kTrickyTexts = {
    "",          "a",          "\"",          "\\",        "\\\"",      "\"\\",       "\\\\\\",
    "{",         "}",          "[",           "]",         "{[\"]}",    ",:",         "\b\f\n\r\t",
    "\x01",      "\x1f",       "\x7f",        "é東😀",     "$output/x", "a\\\"b\\\\", std::string(40, '\\'),
    "\\u0041",   "}]}]\"\"",   "\"{\"a\":1}\"",
};

Value random_value(std::mt19937& rng, int depth) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto text = [&] {
    if (pick(3) == 0) return kTrickyTexts[static_cast<size_t>(pick(static_cast<int>(kTrickyTexts.size())))];
    static const char* const kPieces[] = {"a", "\"", "\\", "{", "}", "[", "]", ",", ":", "\n", "\x02", "é", " "};
    std::string s;
    for (int i = pick(40); i > 0; --i) s += kPieces[pick(13)];
    return s;
  };
  switch (depth >= 4 ? pick(4) : pick(6)) {
    case 0:
      return pick(2) == 0 ? Value(nullptr) : Value(pick(2) == 0);
    case 1:
      return pick(3) == 0 ? Value(-1.5e-7 * pick(1000)) : Value(static_cast<uint64_t>(rng()) << pick(40));
    case 2:
    case 3:
      return Value(text());
    case 4: {
      Array items;
      for (int i = pick(5); i > 0; --i) items.push_back(random_value(rng, depth + 1));
      return Value(std::move(items));
    }
    default: {
      Map members;
      for (int i = pick(5); i > 0; --i) members.insert(text(), random_value(rng, depth + 1));
      return Value(std::move(members));
    }
  }
}

// Walks the text beside the value it was written from.
void expect_reads_as(std::string_view text, const Value& value) {
  ASSERT_EQ(text, to_json(value));
  ASSERT_EQ(compact_value_size(text), text.size());
  switch (value.kind()) {
    case Value::Kind::kString: {
      std::string scratch = "left over";
      EXPECT_TRUE(compact_is_string(text));
      EXPECT_EQ(compact_string_text(text, scratch), value.as_string());
      std::string appended = "x";
      append_compact_string_text(text, appended);
      EXPECT_EQ(appended, "x" + std::string(value.as_string()));
      break;
    }
    case Value::Kind::kObject: {
      EXPECT_TRUE(compact_is_object(text));
      CompactMembers members(text);
      std::string_view key, member;
      for (const auto& [name, item] : value.as_object()) {
        ASSERT_TRUE(members.next(key, member));
        EXPECT_EQ(key, compact_key_body(name));
        expect_reads_as(member, item);
        EXPECT_EQ(compact_member(text, compact_key_body(name)), member);
      }
      EXPECT_FALSE(members.next(key, member));
      break;
    }
    case Value::Kind::kArray: {
      // Element by element: each value's size takes the reader to the next.
      size_t at = 1;
      for (const Value& item : value.as_array()) {
        const size_t size = compact_value_size(text.substr(at));
        expect_reads_as(text.substr(at, size), item);
        at += size + 1;  // and the comma or the closing bracket
      }
      EXPECT_EQ(at, value.as_array().empty() ? 1 : text.size());
      break;
    }
    default:
      EXPECT_FALSE(compact_is_string(text));
      EXPECT_FALSE(compact_is_object(text));
      break;
  }
}

TEST(CompactJson, RandomValuesReadBackAsTheirValue) {
  std::mt19937 rng(20240601);
  for (int i = 0; i < 3000; ++i) {
    const Value value = random_value(rng, 0);
    SCOPED_TRACE(to_json(value));
    expect_reads_as(to_json(value), value);
  }
}

// Every tricky text as a string, inside an array and inside an object, after
// a run of padding that moves it across the 32-byte blocks of the skip: a
// backslash as the last byte of a block, a quote as the first of the next.
TEST(CompactJson, ValuesEndWhereTheirTextEndsAtEveryOffset) {
  for (const std::string& tricky : kTrickyTexts) {
    for (size_t pad = 0; pad < 70; ++pad) {
      Array list;
      list.push_back(Value(std::string(pad, 'p')));
      list.push_back(Value(tricky));
      Map inner;
      inner.insert(tricky, Value(tricky));
      list.push_back(Value(std::move(inner)));
      Map outer;
      outer.insert(std::string(pad, 'k'), Value(std::move(list)));
      outer.insert("after", Value(tricky));
      const Value value(std::move(outer));
      const std::string text = to_json(value);
      SCOPED_TRACE(text);
      expect_reads_as(text, value);
      // What follows the value is not read as part of it.
      EXPECT_EQ(compact_value_size(text + ",\"x\"]}"), text.size());
      const std::string list_text = text.substr(text.find('['));
      EXPECT_EQ(compact_value_size(list_text), list_text.find("],\"after\"") + 1);
    }
  }
}

TEST(CompactJson, StringTextDecodesEveryEscapeTheWriterWrites) {
  struct Case {
    std::string quoted;
    std::string text;
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("plain é")", "plain é"},
      {R"("\"\\")", "\"\\"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {R"("\u001f\u0001")", "\x1f\x01"},
      {R"("\\u0041")", "\\u0041"},
      {R"("x\\")", "x\\"},
  };
  for (const Case& c : cases) {
    std::string scratch;
    EXPECT_EQ(compact_string_text(c.quoted, scratch), c.text) << c.quoted;
    EXPECT_EQ(to_json(Value(c.text)), c.quoted);
  }
  // A string without escapes is its own body: no copy.
  std::string scratch;
  const std::string quoted = "\"no escape\"";
  EXPECT_EQ(compact_string_text(quoted, scratch).data(), quoted.data() + 1);
}

// The test for a backslash reads short texts a word at a time from both
// ends: a backslash at any place of any length is found, bytes next to it in
// value are not taken for one, and no byte past the text is read (each
// text has a block of its own size, for AddressSanitizer).
TEST(CompactJson, BackslashesAreFoundAtEveryPlaceAndNoneElse) {
  const char fillers[] = {'a', '[', ']', '\x5d', '\x5b', '\xdc', '\x00', '\xff', '\x7f'};
  for (size_t n = 0; n <= 40; ++n) {
    for (char filler : fillers) {
      for (size_t at = 0; at <= n; ++at) {  // at == n: no backslash
        const auto block = std::make_unique<char[]>(n == 0 ? 1 : n);
        std::fill_n(block.get(), n, filler);
        if (at < n) block[at] = '\\';
        EXPECT_EQ(has_backslash(std::string_view(block.get(), n)), at < n)
            << "length " << n << ", filler " << int(filler) << ", at " << at;
      }
    }
  }
}

TEST(CompactJson, MemberLookup) {
  const std::string object = to_json(*parse_json(R"({"t":"d","a\"b":{"t":1},"":[],"é":null,"v":"x"})"));
  EXPECT_EQ(compact_member(object, "t"), "\"d\"");
  EXPECT_EQ(compact_member(object, compact_key_body("a\"b")), "{\"t\":1}");
  EXPECT_EQ(compact_member(object, "a\"b"), std::nullopt);  // the key stands escaped
  EXPECT_EQ(compact_member(object, ""), "[]");
  EXPECT_EQ(compact_member(object, "é"), "null");
  EXPECT_EQ(compact_member(object, "v"), "\"x\"");
  EXPECT_EQ(compact_member(object, "w"), std::nullopt);
  EXPECT_EQ(compact_member("{}", "t"), std::nullopt);
  for (const char* not_object : {"[{\"t\":1}]", "\"{\\\"t\\\":1}\"", "null", "1", ""})
    EXPECT_EQ(compact_member(not_object, "t"), std::nullopt) << not_object;
  EXPECT_EQ(compact_key_body("a\"b\\\n"), "a\\\"b\\\\\\n");
}

// Compact text loosened as a sender may write it: white space after every
// token outside strings, and letters inside strings spelt as \u escapes.
std::string loosened(std::string_view compact, std::mt19937& rng) {
  static const char* const kGaps[] = {"", "", " ", "\t", "\r\n", "  \n "};
  std::string text = kGaps[rng() % 6];
  bool in_string = false;
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string && c == '\\') {
      text.append(compact.substr(i, 2));
      ++i;
    } else if (in_string && c >= 'a' && c <= 'z' && rng() % 3 == 0) {
      static constexpr char kHex[] = "0123456789abcdef";
      text += "\\u00";
      text += kHex[c >> 4];
      text += kHex[c & 0xF];
    } else {
      text += c;
      if (c == '"') in_string = !in_string;
      if (!in_string) text += kGaps[rng() % 6];
    }
  }
  return text;
}

// The members of an object as CompactMembers finds them in its text.
std::vector<std::pair<std::string_view, std::string_view>> scanned_members(std::string_view object) {
  std::vector<std::pair<std::string_view, std::string_view>> members;
  CompactMembers scan(object);
  std::string_view key, value;
  while (scan.next(key, value)) members.emplace_back(key, value);
  return members;
}

void expect_index_of(std::string_view object, const CompactObjectIndex& index) {
  ASSERT_TRUE(index.known);
  const auto members = scanned_members(object);
  ASSERT_EQ(index.count, members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(index.key(object, i), members[i].first);
    EXPECT_EQ(index.value(object, i), members[i].second);
  }
}

// The transcoder's index of the members it writes, for the document and
// its member "v" (however its key is spelt), against a scan of its output;
// nothing indexed where the text does not transcode.
TEST(CompactJson, TranscoderIndexesTheMembersItWrites) {
  std::mt19937 rng(99);
  std::vector<std::string> texts = {
      R"({"t":"d","v":{"a":1,"a":2}})", R"({"t":"d","\u0076":{"file":"x","row":[1]}})", R"({"v":{}})",
      R"({"v":[{"a":1}]})",           R"([{"v":{"a":1}}])",                              R"({"t":"d","v":{"a":1},)",
      R"({"x":{"v":{"a":1}}})",       R"({"v":{"a":1},"v":{"b":2}})",                    "{}",
  };
  for (int i = 0; i < 3000; ++i) {
    Map envelope;
    for (int k = static_cast<int>(rng() % 4); k > 0; --k) envelope.insert(kTrickyTexts[rng() % kTrickyTexts.size()], random_value(rng, 1));
    if (rng() % 4 != 0) envelope.insert("v", rng() % 4 == 0 ? random_value(rng, 1) : Value(Map()));
    if (const Value* v = envelope.find("v"); v != nullptr && v->is_object()) {
      Map item;
      for (int k = static_cast<int>(rng() % 5); k > 0; --k) item.insert(kTrickyTexts[rng() % kTrickyTexts.size()], random_value(rng, 2));
      envelope.insert("v", Value(std::move(item)));
    }
    texts.push_back(loosened(to_json(Value(std::move(envelope))), rng));
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string out = "prefix", plain = "prefix";
    CompactObjectIndex top, nested;
    top.known = nested.known = true;  // left over from an earlier text
    const bool done = transcode_json_indexed(text, out, "v", top, nested);
    ASSERT_EQ(done, transcode_json(text, plain));
    ASSERT_EQ(out, plain);
    const std::string_view document = std::string_view(out).substr(6);
    if (!done || !compact_is_object(document)) {
      EXPECT_FALSE(top.known);
      EXPECT_FALSE(nested.known);
      continue;
    }
    expect_index_of(document, top);
    const std::optional<std::string_view> v = compact_member(document, "v");
    ASSERT_EQ(nested.known, v.has_value() && compact_is_object(*v));
    if (nested.known) expect_index_of(*v, nested);
  }
}

// CompactMembers takes the members from a known index only for the very
// bytes it was given, and only while the index stands.
TEST(CompactJson, KnownMembersServeOnlyTheirOwnText) {
  const std::string object = R"({"a":1,"b":2})";
  const std::string copy = object;
  CompactObjectIndex top, nested;
  std::string out;
  ASSERT_TRUE(transcode_json_indexed(object, out, "v", top, nested));
  CompactObjectIndex first_only = top;
  first_only.count = 1;
  {
    const KnownCompactMembers known(object, first_only);
    EXPECT_EQ(scanned_members(object).size(), 1u);
    EXPECT_EQ(compact_member(object, "b"), std::nullopt);
    EXPECT_EQ(scanned_members(copy).size(), 2u);
    EXPECT_EQ(scanned_members(std::string_view(object).substr(0, 7)).size(), 1u);  // scanned: cut short
    {
      const KnownCompactMembers inner(copy, top);
      EXPECT_EQ(scanned_members(object).size(), 1u);
      EXPECT_EQ(compact_member(copy, "b"), "2");
    }
    EXPECT_EQ(scanned_members(object).size(), 1u);
  }
  EXPECT_EQ(scanned_members(object).size(), 2u);
}

// The reader checks nothing, but stays inside what it is given: every
// prefix of a text, each in a block of its own size so that a read past its
// end shows under AddressSanitizer.
TEST(CompactJson, CutTextsAreNeverReadPastTheirEnd) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    const std::string text = to_json(random_value(rng, 0));
    for (size_t n = 0; n <= text.size(); ++n) {
      std::vector<char> cut(text.begin(), text.begin() + static_cast<ptrdiff_t>(n));
      const std::string_view view(cut.data(), cut.size());
      EXPECT_LE(compact_value_size(view), n);
      CompactMembers members(view);
      std::string_view key, value;
      while (members.next(key, value)) {
        EXPECT_GE(key.data(), view.data());
        EXPECT_LE(value.data() + value.size(), view.data() + view.size());
      }
    }
  }
}

}  // namespace
}  // namespace toolkit
