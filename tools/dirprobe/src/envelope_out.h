// Reading a scan record back: the full path from its "root", "directory",
// "filename", "ext" and "kind", and the fields that are not the record's
// own (which a rebuilt record may carry along).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "scan_record.h"
#include "toolkit/value.h"

namespace dirprobe {

// Root, directory and filename joined as they stand, then "." and the
// extension for a file record; none without a string root and filename.
std::optional<std::string> record_path(const toolkit::Value& record);

// True for the nine keys a scan record itself holds.
bool is_record_key(std::string_view key);

// Every pair whose key is not a record key, in the record's order.
Passthrough collect_diff_passthrough(const toolkit::Value& record);

}  // namespace dirprobe
