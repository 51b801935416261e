// The settings that spool and sumspool share: target file, row format, pool
// size, idle and flush limits, mkdir, write_mode and the CSV columns, read
// leniently once per process (a wrong JSON kind takes the default).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/value.h"

namespace spool {

enum class WriteMode { kAppend, kTruncate };

struct WriterSettings {
  std::string default_file = "out.ndjson";
  std::string format = "ndjson";  // matched against the row formats for every row
  uint64_t max_open = 32;
  unsigned __int128 idle_close_ms = 30000;
  uint64_t flush_every = 1000;
  unsigned __int128 flush_interval_ms = 1000;
  bool mkdir = true;
  WriteMode write_mode = WriteMode::kAppend;
  std::vector<std::string> csv_columns;
};

// Reads the shared keys from a settings object; anything but an object
// gives every default. A write_mode string other than "append" or
// "truncate" writes one warning line straight to standard error.
WriterSettings read_writer_settings(const toolkit::Value& settings);

// The string items of a csv_columns array, in order; other items skipped.
std::vector<std::string> parse_csv_columns(const toolkit::Array& items);

// The text of the warning for an unknown write_mode string.
std::string write_mode_warning(std::string_view given);

// spool's settings: the shared ones and pass_through.
struct Settings : WriterSettings {
  bool pass_through = false;
};

Settings read_settings(const toolkit::Value& settings);

}  // namespace spool
