// sumspool's settings: spool's writer keys (without pass_through) and the
// three of its own: `hash` (the row hash), `hash_field` (hash one field of
// the row instead of the whole rendered row) and `sidecar` (keep the hash
// index file beside each output file). Read leniently, once per process.
#pragma once

#include <optional>
#include <string>

#include "row_hash.h"
#include "toolkit/value.h"
#include "writer_settings.h"

namespace sumspool {

struct Settings : spool::WriterSettings {
  IndexAlgo hash = IndexAlgo::kXxh3;
  std::optional<std::string> hash_field;
  bool sidecar = true;
};

// Never fails; a wrong JSON kind or an unknown name takes the default. May
// write the write_mode warning line to standard error.
Settings read_settings(const toolkit::Value& settings);

}  // namespace sumspool
