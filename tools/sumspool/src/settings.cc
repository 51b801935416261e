/*
 * Builds a Settings from defaults, replacing sumspool's own three members only where the key holds
 * a usable value.
 */
#include "settings.h"

namespace sumspool {

namespace {

IndexAlgo read_algo(const toolkit::Value* name) {
  if (name != nullptr && name->is_string()) {
    const std::string_view text = name->as_string();
    // The match is exact and case-sensitive: "blake2b" selects BLAKE2b, while "BLAKE2B" falls
    // through to XXH3.
    if (text == "blake2" || text == "blake2b" || text == "blake2b64") return IndexAlgo::kBlake2b64;
  }
  return IndexAlgo::kXxh3;
}

}  // namespace

Settings read_settings(const toolkit::Value& settings) {
  Settings s;
  if (!settings.is_object()) return s;
  // Assigns the WriterSettings base part alone; hash, hash_field and sidecar are untouched by it.
  static_cast<spool::WriterSettings&>(s) = spool::read_writer_settings(settings);
  s.hash = read_algo(settings.get("hash"));
  if (const toolkit::Value* field = settings.get("hash_field"); field != nullptr && field->is_string()) {
    s.hash_field = field->as_string();
  }
  if (const toolkit::Value* sidecar = settings.get("sidecar"); sidecar != nullptr && sidecar->is_bool()) {
    s.sidecar = sidecar->as_bool();
  }
  return s;
}

}  // namespace sumspool
