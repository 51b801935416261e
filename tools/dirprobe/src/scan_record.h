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
#include "path_parts.h"
#include "settings.h"
#include "toolkit/value.h"

namespace dirprobe {

// Fields copied from an input item into every record, in the item's order.
using Passthrough = std::vector<std::pair<std::string, toolkit::Value>>;

// "" for ""; otherwise every "\" becomes "/" and the text ends in "/".
std::string dir_string(std::string_view text);

// The root of many records, with its text form made once.
class RecordRoot {
 public:
  // `root` must outlive the RecordRoot.
  explicit RecordRoot(std::string_view root);
  const PathRoot& path() const { return path_; }
  const std::string& text() const { return text_; }  // the record's "root"

 private:
  PathRoot path_;
  std::string text_;
};

// The passthrough pairs first, then "kind", "root", "directory",
// "filename", "ext", "size", "created", "changed" and "hash"; a
// passthrough key equal to one of these keeps its place and takes the
// record's value. Never fails: what cannot be had takes its fallback.
toolkit::Value build_record(std::string_view root, std::string_view entry, const FileMeta& meta,
                            bool is_dir, HashAlgo algo, const std::optional<std::string>& hash,
                            const Passthrough& passthrough);
toolkit::Value build_record(const RecordRoot& root, std::string_view entry, const FileMeta& meta,
                            bool is_dir, HashAlgo algo, const std::optional<std::string>& hash,
                            const Passthrough& passthrough);

}  // namespace dirprobe
