// The JSON reader: a recursive-descent parser that builds a Value directly.
// Containers are gathered on per-thread stacks and allocated once at their
// final size (a huge one counts the rest of its text and moves into its own
// block early, so that it is never held twice), string bodies are scanned
// 16 bytes at a time, and short
// decimals convert exactly without std::from_chars. An error carries a fixed
// description and the offset of the byte at which it was found. The
// transcoder (json_transcoder.cc) reads by the same grammar (json_scan.h).
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "json_scan.h"
#include "toolkit/json.h"

namespace toolkit {

namespace json_internal {
namespace {

const char* describe(Code code) {
  switch (code) {
    case Code::kEofValue: return "EOF while parsing a value";
    case Code::kEofList: return "EOF while parsing a list";
    case Code::kEofObject: return "EOF while parsing an object";
    case Code::kEofString: return "EOF while parsing a string";
    case Code::kExpectedValue: return "expected value";
    case Code::kExpectedIdent: return "expected ident";
    case Code::kExpectedColon: return "expected `:`";
    case Code::kExpectedCommaOrBracket: return "expected `,` or `]`";
    case Code::kExpectedCommaOrBrace: return "expected `,` or `}`";
    case Code::kKeyMustBeString: return "key must be a string";
    case Code::kTrailingComma: return "trailing comma";
    case Code::kTrailingCharacters: return "trailing characters";
    case Code::kInvalidNumber: return "invalid number";
    case Code::kNumberOutOfRange: return "number out of range";
    case Code::kInvalidEscape: return "invalid escape";
    case Code::kInvalidCodePoint: return "invalid unicode code point";
    case Code::kLoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case Code::kUnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case Code::kControlCharacter:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::kRecursionLimit: return "recursion limit exceeded";
  }
  return "";
}

// A stack of values or map entries in one block. They hold no pointer into
// themselves, so the block grows by moving its bytes and a container takes a run of
// them by its bytes (Array::take, Map::take), which leaves them zero: null.
template <typename T>
class ScratchStack {
 public:
  ScratchStack() = default;
  ScratchStack(const ScratchStack&) = delete;
  ScratchStack& operator=(const ScratchStack&) = delete;
  ~ScratchStack() { release(); }

  size_t size() const { return size_; }
  T* at(size_t i) { return data_ + i; }
  T& operator[](size_t i) { return data_[i]; }

  template <typename... Args>
  T& push(Args&&... args) {
    if (size_ == capacity_) grow();
    T* slot = new (data_ + size_) T{std::forward<Args>(args)...};
    ++size_;
    return *slot;
  }
  void pop() { data_[--size_].~T(); }
  // Drops the items above `mark`.
  void cut(size_t mark) {
    while (size_ > mark) pop();
  }
  // The same after a container took them: they are zero, with nothing to
  // release.
  void cut_taken(size_t mark) { size_ = mark; }
  size_t bytes() const { return capacity_ * sizeof(T); }
  void release() {
    cut(0);
    value_internal::release(data_);
    data_ = nullptr;
    capacity_ = 0;
  }

 private:
  void grow() {
    const size_t capacity = capacity_ == 0 ? 256 : capacity_ * 2;
    data_ = static_cast<T*>(value_internal::reallocate(data_, size_ * sizeof(T), capacity * sizeof(T)));
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Reused by every parse on a thread so that a parse allocates little beyond
// the Value it returns: containers are built at their final size from these
// stacks, and a string with escapes is decoded here before it is copied out.
struct Scratch {
  ScratchStack<Value> items;          // elements of the arrays being parsed
  ScratchStack<Map::Member> members;  // members of the objects being parsed
  std::unique_ptr<char[]> chars;      // the string body being decoded
  size_t chars_size = 0;
  // The keys with escapes of the objects being parsed (a deque: its texts
  // stay where they are while it grows).
  std::deque<std::string> decoded_keys;

  char* chars_for(size_t n) {
    if (n > chars_size) {
      chars.reset(new char[n]);
      chars_size = n;
    }
    return chars.get();
  }

  // Drops what an early error left behind, and memory a huge text made.
  void reset() {
    items.cut(0);
    members.cut(0);
    decoded_keys.clear();
    constexpr size_t kKeepBytes = size_t{1} << 20;
    if (items.bytes() > kKeepBytes) items.release();
    if (members.bytes() > kKeepBytes) members.release();
    if (chars_size > kKeepBytes) {
      chars.reset();
      chars_size = 0;
    }
  }
};

// A container gathers at most this many items on its stack; a larger one
// counts the rest of its text and moves into a block of its final size, so
// that no huge container is ever held twice.
constexpr size_t kStackedItems = 4096;

class Parser : public JsonScanner {
 public:
  Parser(std::string_view text, Scratch& scratch) : JsonScanner(text), scratch_(scratch) {}

  bool parse_document(Value& out) {
    if (!parse_value(out, 0)) return false;
    skip_ws();
    if (p_ != end_) return fail(Code::kTrailingCharacters, p_);
    return true;
  }

  JsonError error() const {
    JsonError e;
    e.description = describe(code_);
    if (at_ < 0) return e;  // empty text: line 1, column 0
    const char* const at = begin_ + at_;
    const char* line_start = begin_;
    for (const char* q = begin_; q < at; ++q) {
      if (*q == '\n') {
        ++e.line;
        line_start = q + 1;
      }
    }
    e.column = static_cast<uint64_t>(at - line_start) + 1;
    return e;
  }

 private:
  bool parse_value(Value& out, int depth) {
    skip_ws();
    if (p_ == end_) return fail_eof(Code::kEofValue);
    switch (*p_) {
      case '{':
        return parse_object(out, depth);
      case '[':
        return parse_array(out, depth);
      case '"': {
        std::string_view text;
        if (!parse_string(text)) return false;
        out = Value(text);
        return true;
      }
      case 't':
        if (!parse_literal("true", 4)) return false;
        out = Value(true);
        return true;
      case 'f':
        if (!parse_literal("false", 5)) return false;
        out = Value(false);
        return true;
      case 'n':
        if (!parse_literal("null", 4)) return false;
        out = Value();  // the slot may hold a repeated key's earlier value
        return true;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return parse_number(out);
      default:
        return fail(Code::kExpectedValue, p_);
    }
  }

  // Parses the value at p_ into slot `index` of a scratch stack. A scalar
  // is parsed in place; a container first into a local, as it grows the
  // same stacks and may move the slot.
  template <typename Stack, typename Slot>
  bool parse_into(Stack& stack, size_t index, Slot slot, int depth) {
    skip_ws();
    if (p_ != end_ && (*p_ == '[' || *p_ == '{')) {
      Value nested;
      if (!parse_value(nested, depth)) return false;
      slot(stack[index]) = std::move(nested);
      return true;
    }
    return parse_value(slot(stack[index]), depth);
  }

  bool parse_array(Value& out, int depth) {
    if (depth >= kMaxDepth) return fail(Code::kRecursionLimit, p_);
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_eof(Code::kEofList);
    if (*p_ == ']') {
      ++p_;
      out = Value(Array());
      return true;
    }
    ScratchStack<Value>& items = scratch_.items;
    const size_t mark = items.size();
    Array* own = nullptr;  // set once the array has moved into its own block
    for (;;) {
      if (own == nullptr) {
        items.push();
        if (!parse_into(items, items.size() - 1, [](Value& v) -> Value& { return v; }, depth + 1)) return false;
      } else if (!parse_value(own->emplace_back(), depth + 1)) {
        // Its block is not on the stacks: nothing a nested parse grows.
        return false;
      }
      skip_ws();
      if (p_ == end_) return fail_eof(Code::kEofList);
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == ']') return fail(Code::kTrailingComma, p_);
        if (own == nullptr && items.size() - mark == kStackedItems) {
          out = Value(Array::take(items.at(mark), kStackedItems));
          items.cut_taken(mark);
          own = &out.as_array();
          own->reserve(kStackedItems + count_rest(p_));
        }
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        if (own == nullptr) {
          out = Value(Array::take(items.at(mark), items.size() - mark));
          items.cut_taken(mark);
        } else {
          own->shrink_to_fit();
        }
        return true;
      }
      return fail(Code::kExpectedCommaOrBracket, p_);
    }
  }

  bool parse_object(Value& out, int depth) {
    if (depth >= kMaxDepth) return fail(Code::kRecursionLimit, p_);
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_eof(Code::kEofObject);
    if (*p_ == '}') {
      ++p_;
      out = Value(Map());
      return true;
    }
    ScratchStack<Map::Member>& members = scratch_.members;
    const size_t mark = members.size();
    Map* own = nullptr;  // set once the object outgrows the linear search
    bool counted = false;  // whether its block has been sized to the text
    uint64_t seen = 0;     // key_mark of every key so far
    for (;;) {
      if (*p_ != '"') return fail(Code::kKeyMustBeString, p_);
      std::string_view key;
      if (!parse_string(key)) return false;
      if (own != nullptr) {
        if (!parse_member_into(*own, key, depth)) return false;
      } else {
        // A key with escapes lies in the scratch buffer, which the value's
        // strings reuse: it is kept apart until the object is built.
        if (!in_text(key)) key = scratch_.decoded_keys.emplace_back(key);
        members.push(key, Value());
        const size_t index = members.size() - 1;
        if (!parse_colon()) return false;
        // A repeated key keeps its first place and takes the new value. Only
        // a key whose mark was seen before can be a repeat.
        size_t slot = index;
        const uint64_t mark_bit = key_mark(key);
        if ((seen & mark_bit) != 0) slot = find_member(members, mark, index);
        seen |= mark_bit;
        if (!parse_into(members, slot, [](Map::Member& m) -> Value& { return m.value; }, depth + 1)) return false;
        if (slot != index) {
          members.pop();
        } else if (members.size() - mark > kLinearMembers) {
          out = Value(Map::take(members.at(mark), members.size() - mark));
          members.cut_taken(mark);
          own = &out.as_object();
        }
      }
      skip_ws();
      if (p_ == end_) return fail_eof(Code::kEofObject);
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ == end_) return fail_eof(Code::kEofValue);
        if (*p_ == '}') return fail(Code::kTrailingComma, p_);
        if (own != nullptr && !counted && own->size() == kStackedItems) {
          own->reserve(kStackedItems + count_rest(p_));
          counted = true;
        }
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        if (own == nullptr) {
          out = Value(Map::take(members.at(mark), members.size() - mark));
          members.cut_taken(mark);
        } else {
          own->shrink_to_fit();
        }
        return true;
      }
      return fail(Code::kExpectedCommaOrBrace, p_);
    }
  }

  // The colon after an object key, whitespace around it allowed.
  bool parse_colon() {
    skip_ws();
    if (p_ == end_) return fail_eof(Code::kEofObject);
    if (*p_ != ':') return fail(Code::kExpectedColon, p_);
    ++p_;
    return true;
  }

  // A member of an object that has its own Map (and its index): the key
  // finds a repeat there, and the value is parsed straight into its slot,
  // which no nested parse moves.
  bool parse_member_into(Map& map, std::string_view key, int depth) {
    Value* slot = map.find(key);
    if (slot == nullptr) slot = &map.insert_new(key, Value());
    if (!parse_colon()) return false;
    return parse_value(*slot, depth + 1);
  }

  // The earlier member in [mark, index) with the key of member `index`, or
  // `index` itself when there is none.
  static size_t find_member(ScratchStack<Map::Member>& members, size_t mark, size_t index) {
    const std::string_view key = members[index].key;
    for (size_t i = mark; i < index; ++i)
      if (members[i].key == key) return i;
    return index;
  }

  // Whether `s` lies in the text being parsed (rather than in the scratch
  // buffer, decoded).
  bool in_text(std::string_view s) const {
    const auto at = reinterpret_cast<uintptr_t>(s.data());
    return at >= reinterpret_cast<uintptr_t>(begin_) && at <= reinterpret_cast<uintptr_t>(end_);
  }

  // How many values the array or object holds from q, which stands after
  // one of its commas, to its end: one more than its commas outside nested
  // containers and strings. It only sizes the container's block; the parse
  // alone decides what the text is.
  size_t count_rest(const char* q) const {
    size_t count = 1;
    size_t depth = 0;
    while (q < end_) {
      switch (*q++) {
        case '"':
          while (q < end_ && *q != '"') q += *q == '\\' && q + 1 < end_ ? 2 : 1;
          if (q < end_) ++q;
          break;
        case '[':
        case '{':
          ++depth;
          break;
        case ']':
        case '}':
          if (depth == 0) return count;
          --depth;
          break;
        case ',':
          if (depth == 0) ++count;
          break;
        default:
          break;
      }
    }
    return count;
  }

  // p_ is at the opening quote; `out` receives the decoded body, which lies
  // in the text itself or, when it held escapes, in the scratch buffer until
  // the next string is parsed.
  bool parse_string(std::string_view& out) {
    const char* const body = p_ + 1;
    const char* q = body;
    if (find_string_stop(q) && *q == '"') {
      out = std::string_view(body, static_cast<size_t>(q - body));
      p_ = q + 1;
      return true;
    }
    return parse_string_rest(body, q, out);
  }

  // parse_string past a plain run that did not end at the closing quote;
  // out of line so that the common case keeps few registers.
  [[gnu::noinline]] bool parse_string_rest(const char* body, const char* q, std::string_view& out) {
    for (;;) {
      if (q == end_) return fail_eof(Code::kEofString);
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') {
        out = std::string_view(body, static_cast<size_t>(q - body));
        p_ = q + 1;
        return true;
      }
      if (c == '\\') return parse_escaped_string(body, q, out);
      if (c < 0x20) return fail(Code::kControlCharacter, q);
      if (!skip_utf8(q)) return false;
      if (!find_string_stop(q)) return fail_eof(Code::kEofString);
    }
  }

  // The slow path of parse_string from the first backslash at q: decodes
  // into the scratch buffer.
  // Decoding never makes a text longer, so the rest of the input bounds it.
  bool parse_escaped_string(const char* body, const char* q, std::string_view& out) {
    char* const buf = scratch_.chars_for(static_cast<size_t>(end_ - body));
    std::memcpy(buf, body, static_cast<size_t>(q - body));
    char* w = buf + (q - body);
    for (;;) {
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') break;
      if (c == '\\') {
        if (!parse_escape(q, w)) return false;
      } else if (c < 0x20) {
        return fail(Code::kControlCharacter, q);
      } else {
        const char* start = q;
        if (!skip_utf8(q)) return false;
        std::memcpy(w, start, static_cast<size_t>(q - start));
        w += q - start;
      }
      const char* run = q;
      if (!find_string_stop(q)) return fail_eof(Code::kEofString);
      std::memcpy(w, run, static_cast<size_t>(q - run));
      w += q - run;
    }
    out = std::string_view(buf, static_cast<size_t>(w - buf));
    p_ = q + 1;
    return true;
  }

  // q is at a backslash; on success it is left after the escape and the
  // decoded bytes are written at w.
  bool parse_escape(const char*& q, char*& w) {
    ++q;
    if (q == end_) return fail_eof(Code::kEofString);
    char decoded;
    switch (*q) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      case 'u': {
        uint32_t cp;
        if (!scan_unicode_escape(q, cp)) return false;
        w = put_utf8(cp, w);
        return true;
      }
      default:
        return fail(Code::kInvalidEscape, q);
    }
    *w++ = decoded;
    ++q;
    return true;
  }

  bool parse_number(Value& out) {
    NumberText n;
    if (!scan_number(n)) return false;
    return number_value(n, out);
  }

  Scratch& scratch_;
};

Scratch& thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

}  // namespace
}  // namespace json_internal

std::string JsonError::to_string() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<Value, JsonError> parse_json(std::string_view text) {
  json_internal::Scratch& scratch = json_internal::thread_scratch();
  json_internal::Parser parser(text, scratch);
  Value value;
  const bool ok = parser.parse_document(value);
  scratch.reset();
  if (!ok) return parser.error();
  return value;
}

}  // namespace toolkit
