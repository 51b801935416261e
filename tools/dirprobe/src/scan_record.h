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

// The records of a walk, all built in one object: the keys, the root and
// the passthrough copies are made once, and each record overwrites only
// the values of the record's own keys. The directory text is kept while
// the entries of one directory follow each other, as a walk yields them.
class RecordBuilder {
 public:
  // `root` must outlive the builder; the passthrough pairs are copied.
  RecordBuilder(const RecordRoot& root, HashAlgo algo, const Passthrough& passthrough);
  RecordBuilder(const RecordBuilder&) = delete;
  RecordBuilder& operator=(const RecordBuilder&) = delete;

  // The record build_record makes for these arguments; valid until the next call.
  const toolkit::Value& build(std::string_view entry, const FileMeta& meta, bool is_dir,
                              const std::optional<std::string>& hash);
  // The record last built, for a caller that keeps it; the builder is spent.
  toolkit::Value take() && { return std::move(record_); }

 private:
  const RecordRoot& root_;
  HashAlgo algo_;
  toolkit::Value record_;
  // The record's own values, inside record_.
  toolkit::Value *kind_, *directory_, *filename_, *ext_, *size_, *created_, *changed_, *hash_;
  // The entry path up to its last name, when the record last built ended
  // in a name; its directory text is the one in *directory_.
  std::string parent_;
  bool parent_known_ = false;
};

}  // namespace dirprobe
