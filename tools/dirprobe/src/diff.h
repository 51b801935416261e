// Diff mode: one scan record of an earlier run is checked against the file
// system as it is now. The outcome says whether the file is unchanged,
// removed or modified (with the record to emit), or why the record cannot
// be checked.
#pragma once

#include <string>

#include "settings.h"
#include "toolkit/value.h"

namespace dirprobe {

struct DiffOutcome {
  enum Kind { kUnchanged, kRemoved, kModified, kError };
  Kind kind = kUnchanged;
  toolkit::Value record;  // kRemoved, kModified: what to emit
  std::string message;    // kError
};

// Reads the input and the file system; writes nothing.
DiffOutcome check_diff(const toolkit::Value& input, const Settings& settings);

}  // namespace dirprobe
