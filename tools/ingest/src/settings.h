// ingest's settings, read leniently from the run's settings value for every
// item: an absent key or a value of another JSON kind takes the default;
// only a csv_delim string that is not exactly one byte is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/status.h"
#include "toolkit/value.h"

namespace ingest {

struct Settings {
  std::string format = "ndjson";  // matched against the readers' words at dispatch
  uint64_t skip = 0;
  std::optional<uint64_t> limit;
  bool csv_header = true;
  char csv_delim = ',';
  bool passthrough_input = false;
};

// The error holds the csv_delim message.
toolkit::Result<Settings> read_settings(const toolkit::Value& settings);

}  // namespace ingest
