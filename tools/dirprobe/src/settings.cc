/*
 * Decodes the settings value of an item into a Settings struct. read_settings takes an object,
 * matched by key, or an array, matched by position, and sends each value through the kFields
 * table, whose decoders check the type and write their field only on success. Fields that are not
 * given keep the defaults of Settings. The first failure ends the decoding and is returned as the
 * error, so a half-filled Settings never reaches the caller.
 */
#include "settings.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "toolkit/json.h"
#include "toolkit/utf8.h"

namespace dirprobe {

namespace {

using toolkit::Error;
using toolkit::Result;
using toolkit::Status;
using toolkit::Value;

// How a message names a value it did not expect.
std::string unexpected(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kBool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::kUInt: return "integer `" + std::to_string(v.as_u64()) + "`";
    case Value::Kind::kInt: return "integer `" + std::to_string(v.as_i64()) + "`";
    case Value::Kind::kDouble: {
      std::string out = "floating point `";
      toolkit::write_json_double(v.as_double(), out);
      return out + "`";
    }
    case Value::Kind::kString: return "string " + toolkit::debug_quote(v.as_string());
    case Value::Kind::kArray: return "sequence";
    case Value::Kind::kObject: return "map";
  }
  return {};
}

// The number 3 given for a flag reads "invalid type: integer `3`, expected a boolean".
Error invalid_type(const Value& v, std::string_view expected) {
  return Error("invalid type: " + unexpected(v) + ", expected " + std::string(expected));
}

// "`a` or `b`" for two names, "one of `a`, `b`, `c`" for more.
template <size_t N>
std::string name_list(const std::array<std::string_view, N>& names) {
  std::string out = N == 2 ? "" : "one of ";
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) out += N == 2 ? " or " : ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

// Accepts a name as a string or as the single key of a map whose value is null: "full" and
// {"full": null} mean the same. The position of the name in `names` is cast to the enumerator, so
// both must be in the same order.
template <typename E, size_t N>
Result<E> decode_enum(const Value& v, const std::array<std::string_view, N>& names) {
  auto lookup = [&](const std::string& name) -> Result<E> {
    for (size_t i = 0; i < N; ++i) {
      if (names[i] == name) return static_cast<E>(i);
    }
    return Error("unknown variant `" + name + "`, expected " + name_list(names));
  };
  if (v.is_string()) return lookup(std::string(v.as_string()));
  if (v.is_object()) {
    const toolkit::Map& m = v.as_object();
    if (m.size() != 1) return Error("invalid value: map, expected map with a single key");
    // The key is looked up before its value is checked, so {"x": 1} is reported as an unknown
    // variant, not as a bad value.
    Result<E> e = lookup(std::string(m.at(0).first));
    if (!e.ok()) return e;
    if (!m.at(0).second.is_null()) return invalid_type(m.at(0).second, "unit");
    return e;
  }
  return invalid_type(v, "string or map");
}

// Positions are enumerator values in these three tables: "diff" decodes to value 1 of its enum.
// Reordering a table without its enum would silently change what a setting means.
constexpr std::array<std::string_view, 2> kModeNames{"full", "diff"};
constexpr std::array<std::string_view, 3> kReturnNames{"files", "dirs", "both"};
constexpr std::array<std::string_view, 3> kHashNames{"xxhash", "blake2b", "none"};

template <typename E, size_t N>
Status set_enum(const Value& v, const std::array<std::string_view, N>& names, E& field) {
  Result<E> e = decode_enum<E>(v, names);
  if (!e.ok()) return e.error();
  field = *e;
  return Status::Ok();
}

// Strict: 0, "true" and null are all errors. Unlike a count, a flag cannot be reset with null.
Status set_flag(const Value& v, bool& field) {
  if (!v.is_bool()) return invalid_type(v, "a boolean");
  field = v.as_bool();
  return Status::Ok();
}

// `type_name` is how the message names the integer type.
template <typename T>
Status set_count(const Value& v, std::string_view type_name, std::optional<T>& field) {
  // Null is valid here and clears the field, which for the size limits means no limit.
  if (v.is_null()) {
    field.reset();
    return Status::Ok();
  }
  if (v.is_u64()) {
    field = static_cast<T>(v.as_u64());
    return Status::Ok();
  }
  // Catches a non-negative number that the value holds as signed.
  if (v.is_i64() && v.as_i64() >= 0) {
    field = static_cast<T>(v.as_i64());
    return Status::Ok();
  }
  // Only negative integers get this far as integers: -1 is an invalid value, while 1.5 or "5" is
  // an invalid type below.
  if (v.is_i64()) return Error("invalid value: " + unexpected(v) + ", expected " + std::string(type_name));
  return invalid_type(v, type_name);
}

// The list is read in full before it replaces the field, so a bad list leaves the field as it was.
Status set_patterns(const Value& v, std::vector<std::string>& field) {
  auto list = read_pattern_list(v);
  if (!list.ok()) return list.error();
  field = std::move(*list);
  return Status::Ok();
}

// The name printed for the platform's size type in `depth` messages.
constexpr std::string_view kSizeTypeName = "usize";

using FieldDecoder = Status (*)(const Value&, Settings&);

// One setting: its key in the object form and the function that checks a value and stores it. The
// decoders capture nothing, which is what lets lambdas convert to this plain function pointer.
struct Field {
  std::string_view key;
  FieldDecoder decode;
};

// The order of the rows is part of the input format: array settings are decoded by position, so a
// row inserted in the middle shifts the meaning of those after it. The size must equal the number
// of rows, since a spare slot would hold a null decoder.
constexpr std::array<Field, 11> kFields{{
    {"mode", [](const Value& v, Settings& s) { return set_enum(v, kModeNames, s.mode); }},
    {"return", [](const Value& v, Settings& s) { return set_enum(v, kReturnNames, s.return_kind); }},
    {"include", [](const Value& v, Settings& s) { return set_patterns(v, s.include); }},
    {"exclude", [](const Value& v, Settings& s) { return set_patterns(v, s.exclude); }},
    {"depth", [](const Value& v, Settings& s) { return set_count(v, kSizeTypeName, s.depth); }},
    {"hidden", [](const Value& v, Settings& s) { return set_flag(v, s.hidden); }},
    {"follow_symlinks", [](const Value& v, Settings& s) { return set_flag(v, s.follow_symlinks); }},
    {"hash", [](const Value& v, Settings& s) { return set_enum(v, kHashNames, s.hash); }},
    {"min_size", [](const Value& v, Settings& s) { return set_count(v, "u64", s.min_size); }},
    {"max_size", [](const Value& v, Settings& s) { return set_count(v, "u64", s.max_size); }},
    {"passthrough_input",
     [](const Value& v, Settings& s) { return set_flag(v, s.passthrough_input); }},
}};

Error unknown_field(const std::string& key) {
  std::string msg = "unknown field `" + key + "`, expected one of ";
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (i > 0) msg += ", ";
    msg += "`";
    msg += kFields[i].key;
    msg += "`";
  }
  return Error(std::move(msg));
}

}  // namespace

// Null gives an empty list, a string is split at ";", and an array must hold strings only. " *.h ;
// ;*.cc" gives "*.h" and "*.cc", because pieces are trimmed and empty ones dropped.
Result<std::vector<std::string>> read_pattern_list(const Value& value) {
  std::vector<std::string> out;
  auto keep = [&out](std::string_view piece) {
    piece = toolkit::trim_unicode_whitespace(piece);
    if (!piece.empty()) out.emplace_back(piece);
  };
  if (value.is_null()) return out;
  if (value.is_string()) {
    std::string_view text = value.as_string();
    for (size_t start = 0;;) {
      size_t semi = text.find(';', start);
      // The last piece has no ";" after it and runs to the end of the text; an empty text is one
      // empty piece, which keep() drops.
      keep(text.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
      if (semi == std::string_view::npos) break;
      start = semi + 1;
    }
    return out;
  }
  if (value.is_array()) {
    const toolkit::Array& items = value.as_array();
    if (std::all_of(items.begin(), items.end(), [](const Value& v) { return v.is_string(); })) {
      // Array items are not split, so a pattern that contains ";" has to be given in this form.
      for (const Value& item : items) keep(item.as_string());
      return out;
    }
  }
  return Error("data did not match any variant of untagged enum Raw");
}

Result<Settings> read_settings(const Value& settings) {
  Settings out;
  if (settings.is_object()) {
    for (const auto& [key, value] : settings.as_object()) {
      const Field* field = nullptr;
      for (const Field& f : kFields) {
        if (f.key == key) {
          field = &f;
          break;
        }
      }
      // An unknown key is an error, not ignored, so a misspelt setting cannot pass unnoticed.
      if (!field) return unknown_field(std::string(key));
      Status st = field->decode(value, out);
      if (!st.ok()) return st.error();
    }
    return out;
  }
  if (settings.is_array()) {
    const toolkit::Array& items = settings.as_array();
    // A shorter array is fine: with two items only `mode` and `return` are set.
    for (size_t i = 0; i < items.size() && i < kFields.size(); ++i) {
      Status st = kFields[i].decode(items[i], out);
      if (!st.ok()) return st.error();
    }
    // Checked after the decoding, so a bad value among the first 11 items is reported before the
    // surplus length.
    if (items.size() > kFields.size())
      return Error("invalid length " + std::to_string(items.size()) +
                   ", expected fewer elements in array");
    return out;
  }
  // Null ends here too: settings without any fields must be written as an empty object or array.
  return invalid_type(settings, "struct Settings");
}

}  // namespace dirprobe
