// The scan record: one JSON object per file or directory, with the path
// split into root, directory, file name and extension, the size, the birth
// and modification times and the content hash. Full mode builds it for
// each entry it reports, diff mode for each file it finds modified.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_meta.h"
#include "settings.h"
#include "toolkit/value.h"

namespace dirprobe {

// Fields copied from an input item into every record, in the item's order.
using Passthrough = std::vector<std::pair<std::string, toolkit::Value>>;

// The passthrough pairs first, then "kind", "root", "directory",
// "filename", "ext", "size", "created", "changed" and "hash"; a
// passthrough key equal to one of these keeps its place and takes the
// record's value. Never fails: what cannot be had takes its fallback.
toolkit::Value build_record(std::string_view root, std::string_view entry, const FileMeta& meta,
                            bool is_dir, HashAlgo algo, const std::optional<std::string>& hash,
                            const Passthrough& passthrough);

// "" for ""; otherwise every "\" becomes "/" and the text ends in "/".
std::string dir_string(std::string_view text);

}  // namespace dirprobe
