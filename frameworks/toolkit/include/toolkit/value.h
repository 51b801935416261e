// Value: one JSON value as every setting, envelope, record and row is held.
// Numbers keep the kind the JSON reader gave them (unsigned, negative signed,
// or finite double); objects (Map) keep their keys in insertion order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace toolkit {

class Value;
using Array = std::vector<Value>;

// An insertion-ordered object. Re-inserting a key replaces its value where
// the key first stood. Lookups are linear for small objects and go through a
// hash index once an object grows past a few dozen keys.
class Map {
 public:
  using Entry = std::pair<std::string, Value>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Map();
  Map(const Map& other);
  Map(Map&& other) noexcept;
  Map& operator=(const Map& other);
  Map& operator=(Map&& other) noexcept;
  ~Map();

  // These inline bodies follow Value's definition: they need it complete.
  size_t size() const;
  bool empty() const;
  void reserve(size_t n);
  void clear();

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Inserts at the end, or replaces the value of an existing key in place.
  Value& insert(std::string key, Value value);
  // Appends without looking for an existing key; the caller knows it is new.
  Value& insert_new(std::string key, Value value);
  // Removes a key, keeping the order of the others; false when absent.
  bool erase(std::string_view key);

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  const Entry& at(size_t i) const;

  // Same keys with equal values; key order does not matter.
  bool operator==(const Map& other) const;

 private:
  struct Index;
  ptrdiff_t find_index(std::string_view key) const;
  void index_add(size_t position) const;
  void rebuild_index() const;

  std::vector<Entry> entries_;
  mutable std::unique_ptr<Index> index_;
};

class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kUInt, kInt, kDouble, kString, kArray, kObject };

  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT
  Value(bool b) : v_(b) {}  // NOLINT
  // Integers: non-negative values are held unsigned, negative ones signed,
  // the same split the JSON reader makes.
  Value(int v) : Value(static_cast<long long>(v)) {}  // NOLINT
  Value(long v) : Value(static_cast<long long>(v)) {}  // NOLINT
  Value(long long v) {  // NOLINT
    if (v < 0)
      v_.emplace<kIntIndex>(static_cast<int64_t>(v));
    else
      v_.emplace<kUIntIndex>(static_cast<uint64_t>(v));
  }
  Value(unsigned v) : v_(std::in_place_index<kUIntIndex>, v) {}            // NOLINT
  Value(unsigned long v) : v_(std::in_place_index<kUIntIndex>, v) {}       // NOLINT
  Value(unsigned long long v) : v_(std::in_place_index<kUIntIndex>, v) {}  // NOLINT
  // A double must be finite; the JSON reader never makes any other.
  Value(double d) : v_(std::in_place_index<kDoubleIndex>, d) {}  // NOLINT
  Value(std::string s) : v_(std::move(s)) {}                     // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}              // NOLINT
  Value(const char* s) : v_(std::string(s)) {}                   // NOLINT
  Value(Array a) : v_(std::move(a)) {}                           // NOLINT
  Value(Map m) : v_(std::move(m)) {}                             // NOLINT

  // A signed integer held as such even when it is not negative.
  static Value signed_int(int64_t v) {
    Value out;
    out.v_.emplace<kIntIndex>(v);
    return out;
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_u64() const { return kind() == Kind::kUInt; }
  bool is_i64() const { return kind() == Kind::kInt; }
  bool is_double() const { return kind() == Kind::kDouble; }
  bool is_number() const { return is_u64() || is_i64() || is_double(); }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  bool as_bool() const { return std::get<kBoolIndex>(v_); }
  uint64_t as_u64() const { return std::get<kUIntIndex>(v_); }
  int64_t as_i64() const { return std::get<kIntIndex>(v_); }
  double as_double() const { return std::get<kDoubleIndex>(v_); }
  // Any number as a double (integers converted).
  double to_double() const;
  const std::string& as_string() const { return std::get<kStringIndex>(v_); }
  std::string& as_string() { return std::get<kStringIndex>(v_); }
  const Array& as_array() const { return std::get<kArrayIndex>(v_); }
  Array& as_array() { return std::get<kArrayIndex>(v_); }
  const Map& as_object() const { return std::get<kObjectIndex>(v_); }
  Map& as_object() { return std::get<kObjectIndex>(v_); }

  // Object member lookup; nullptr when this is not an object or lacks the key.
  const Value* get(std::string_view key) const {
    return is_object() ? as_object().find(key) : nullptr;
  }

  // Deep equality. Integers compare by value across the unsigned and signed
  // kinds; an integer never equals a double.
  bool operator==(const Value& other) const;

 private:
  static constexpr size_t kBoolIndex = 1, kUIntIndex = 2, kIntIndex = 3, kDoubleIndex = 4,
                          kStringIndex = 5, kArrayIndex = 6, kObjectIndex = 7;
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Map> v_;
};

inline size_t Map::size() const { return entries_.size(); }
inline bool Map::empty() const { return entries_.empty(); }
inline void Map::reserve(size_t n) { entries_.reserve(n); }
inline Map::iterator Map::begin() { return entries_.begin(); }
inline Map::iterator Map::end() { return entries_.end(); }
inline Map::const_iterator Map::begin() const { return entries_.begin(); }
inline Map::const_iterator Map::end() const { return entries_.end(); }
inline const Map::Entry& Map::at(size_t i) const { return entries_[i]; }

}  // namespace toolkit
