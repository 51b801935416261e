// Value: one JSON value as every setting, envelope, record and row is held.
// Numbers keep the kind the JSON reader gave them (unsigned, negative signed,
// or finite double); objects (Map) keep their keys in insertion order.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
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
  // A map of `entries` in their order; the caller knows the keys are distinct.
  static Map from_distinct(std::vector<Entry> entries);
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
  // Open addressing over positions in entries_ (stored +1, 0 = empty slot).
  struct Index {
    std::vector<uint32_t> slots;
    size_t mask = 0;
  };
  ptrdiff_t find_index(std::string_view key) const;
  void index_add(size_t position) const;
  void rebuild_index() const;

  std::vector<Entry> entries_;
  mutable std::unique_ptr<Index> index_;
};

class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kUInt, kInt, kDouble, kString, kArray, kObject };

  Value() noexcept {}
  Value(std::nullptr_t) noexcept {}  // NOLINT
  Value(bool b) noexcept : kind_(Kind::kBool) { u_.b = b; }  // NOLINT
  // Integers: non-negative values are held unsigned, negative ones signed,
  // the same split the JSON reader makes.
  Value(int v) : Value(static_cast<long long>(v)) {}  // NOLINT
  Value(long v) : Value(static_cast<long long>(v)) {}  // NOLINT
  Value(long long v) noexcept {  // NOLINT
    if (v < 0) {
      kind_ = Kind::kInt;
      u_.i = static_cast<int64_t>(v);
    } else {
      kind_ = Kind::kUInt;
      u_.u = static_cast<uint64_t>(v);
    }
  }
  Value(unsigned v) noexcept : kind_(Kind::kUInt) { u_.u = v; }            // NOLINT
  Value(unsigned long v) noexcept : kind_(Kind::kUInt) { u_.u = v; }       // NOLINT
  Value(unsigned long long v) noexcept : kind_(Kind::kUInt) { u_.u = v; }  // NOLINT
  // A double should be finite (the JSON reader never makes any other); the
  // writer writes NaN and the infinities as null.
  Value(double d) noexcept : kind_(Kind::kDouble) { u_.d = d; }  // NOLINT
  Value(std::string s) : kind_(Kind::kString) { new (&u_.s) std::string(std::move(s)); }  // NOLINT
  Value(std::string_view s) : kind_(Kind::kString) { new (&u_.s) std::string(s); }        // NOLINT
  Value(const char* s) : kind_(Kind::kString) { new (&u_.s) std::string(s); }             // NOLINT
  Value(Array a) : kind_(Kind::kArray) { new (&u_.a) Array(std::move(a)); }               // NOLINT
  Value(Map m);                                                                            // NOLINT

  Value(const Value& other) { copy_from(other); }
  Value(Value&& other) noexcept { move_from(other); }
  Value& operator=(const Value& other) {
    if (this != &other) {
      Value copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    // A scalar has nothing to release and cannot hold `other` (a scalar
    // moved onto itself stays as it is).
    if (kind_ < Kind::kString)
      move_from(other);
    else
      replace_container(other);
    return *this;
  }
  ~Value() {
    if (kind_ >= Kind::kString) release();
  }

  // A signed integer held as such even when it is not negative.
  static Value signed_int(int64_t v) {
    Value out;
    out.kind_ = Kind::kInt;
    out.u_.i = v;
    return out;
  }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_u64() const { return kind() == Kind::kUInt; }
  bool is_i64() const { return kind() == Kind::kInt; }
  bool is_double() const { return kind() == Kind::kDouble; }
  bool is_number() const { return is_u64() || is_i64() || is_double(); }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // Each accessor throws std::bad_variant_access when the value is of
  // another kind.
  bool as_bool() const { return expect(Kind::kBool).u_.b; }
  uint64_t as_u64() const { return expect(Kind::kUInt).u_.u; }
  int64_t as_i64() const { return expect(Kind::kInt).u_.i; }
  double as_double() const { return expect(Kind::kDouble).u_.d; }
  // Any number as a double (integers converted).
  double to_double() const;
  const std::string& as_string() const { return expect(Kind::kString).u_.s; }
  std::string& as_string() { return expect(Kind::kString).u_.s; }
  const Array& as_array() const { return expect(Kind::kArray).u_.a; }
  Array& as_array() { return expect(Kind::kArray).u_.a; }
  const Map& as_object() const { return expect(Kind::kObject).u_.m; }
  Map& as_object() { return expect(Kind::kObject).u_.m; }

  // Object member lookup; nullptr when this is not an object or lacks the key.
  const Value* get(std::string_view key) const;

  // Deep equality. Integers compare by value across the unsigned and signed
  // kinds; an integer never equals a double.
  bool operator==(const Value& other) const;

 private:
  // A tagged union: moves and scalar copies stay inline, and only strings,
  // arrays and objects have anything to release.
  union Storage {
    Storage() noexcept {}
    ~Storage() {}
    bool b;
    uint64_t u;
    int64_t i;
    double d;
    std::string s;
    Array a;
    Map m;
  };

  const Value& expect(Kind kind) const {
    if (kind_ != kind) throw std::bad_variant_access();
    return *this;
  }
  Value& expect(Kind kind) {
    if (kind_ != kind) throw std::bad_variant_access();
    return *this;
  }
  // A moved-from string, array or object is left null, so that dropping it
  // costs nothing.
  inline void move_from(Value& other) noexcept;
  void copy_scalar(const Value& other) noexcept {
    switch (other.kind_) {
      case Kind::kBool:
        u_.b = other.u_.b;
        break;
      case Kind::kUInt:
        u_.u = other.u_.u;
        break;
      case Kind::kInt:
        u_.i = other.u_.i;
        break;
      case Kind::kDouble:
        u_.d = other.u_.d;
        break;
      default:
        break;
    }
  }
  void copy_from(const Value& other);
  // Move assignment onto a string, array or object, which `other` may live
  // inside.
  void replace_container(Value& other) noexcept;
  void release() noexcept;

  Kind kind_ = Kind::kNull;
  Storage u_;
};

inline size_t Map::size() const { return entries_.size(); }
inline bool Map::empty() const { return entries_.empty(); }
inline void Map::reserve(size_t n) { entries_.reserve(n); }
inline Map::iterator Map::begin() { return entries_.begin(); }
inline Map::iterator Map::end() { return entries_.end(); }
inline Map::const_iterator Map::begin() const { return entries_.begin(); }
inline Map::const_iterator Map::end() const { return entries_.end(); }
inline const Map::Entry& Map::at(size_t i) const { return entries_[i]; }

// Defined here, where Value is complete, so that moving and dropping a Map
// stays inline.
inline Map::Map() = default;
inline Map::~Map() = default;
inline Map::Map(Map&& other) noexcept = default;
inline Map& Map::operator=(Map&& other) noexcept = default;

inline Value::Value(Map m) : kind_(Kind::kObject) { new (&u_.m) Map(std::move(m)); }

inline void Value::move_from(Value& other) noexcept {
  kind_ = other.kind_;
  switch (kind_) {
    case Kind::kString:
      new (&u_.s) std::string(std::move(other.u_.s));
      other.u_.s.~basic_string();
      break;
    case Kind::kArray:
      new (&u_.a) Array(std::move(other.u_.a));
      other.u_.a.~Array();
      break;
    case Kind::kObject:
      new (&u_.m) Map(std::move(other.u_.m));
      other.u_.m.~Map();
      break;
    default:
      copy_scalar(other);
      return;  // a scalar source stays as it was
  }
  other.kind_ = Kind::kNull;
}

inline const Value* Value::get(std::string_view key) const {
  return kind_ == Kind::kObject ? u_.m.find(key) : nullptr;
}

}  // namespace toolkit
