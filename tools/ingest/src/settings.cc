/*
 * Turns the run's settings value into a typed Settings. Each key is looked up through one
 * kind-checking helper, so a missing or mistyped key leaves the initializer's value standing.
 */
#include "settings.h"

#include "toolkit/utf8.h"

namespace ingest {

namespace {

using toolkit::Value;

// The pointer leads into `settings`; a number of any kind but kUInt is passed over when kUInt is
// asked for.
const Value* member(const Value& settings, std::string_view key, Value::Kind kind) {
  const Value* v = settings.get(key);
  return v != nullptr && v->kind() == kind ? v : nullptr;
}

}  // namespace

toolkit::Result<Settings> read_settings(const Value& settings) {
  Settings s;
  if (const Value* v = member(settings, "format", Value::Kind::kString)) s.format = v->as_string();
  if (const Value* v = member(settings, "skip", Value::Kind::kUInt)) s.skip = v->as_u64();
  if (const Value* v = member(settings, "limit", Value::Kind::kUInt)) s.limit = v->as_u64();
  if (const Value* v = member(settings, "csv_header", Value::Kind::kBool)) s.csv_header = v->as_bool();
  if (const Value* v = member(settings, "csv_delim", Value::Kind::kString)) {
    const std::string_view text = v->as_string();
    // Size counts bytes, not characters: "é" in UTF-8 gives 2 and fails, as does an empty string
    // with 0.
    if (text.size() != 1) {
      return toolkit::Error("csv_delim must be a single ASCII byte, got " + toolkit::debug_quote(text) +
                            " (" + std::to_string(text.size()) + " bytes)");
    }
    s.csv_delim = text[0];
  }
  if (const Value* v = member(settings, "passthrough_input", Value::Kind::kBool))
    s.passthrough_input = v->as_bool();
  return s;
}

}  // namespace ingest
