#include "scan_record.h"

#include "path_parts.h"
#include "toolkit/utf8.h"

namespace dirprobe {

namespace {

// Invalid sequences replaced; valid text (nearly always) copied as it is.
std::string text_of(std::string_view bytes) {
  return toolkit::is_valid_utf8(bytes) ? std::string(bytes) : toolkit::utf8_lossy(bytes);
}

// The bytes as text when they are valid UTF-8, else the empty text.
std::string_view utf8_or_empty(std::string_view bytes) {
  return toolkit::is_valid_utf8(bytes) ? bytes : std::string_view();
}

struct EntrySplit {
  std::string directory;                   // the record's "directory"
  std::optional<std::string_view> last_name;  // none when the last component is no name
};

EntrySplit split_entry(const PathRoot& root, std::string_view entry) {
  // "directory" is the parent below the root: what is left of the entry
  // once the root is taken off, without its last component.
  std::optional<std::string_view> below = root.strip(entry);
  std::string_view rest = below && !below->empty() ? *below : entry;
  ComponentCursor cursor(rest);
  PathComponent c, last;
  size_t count = 0, parent_end = 0, previous_end = 0;
  while (cursor.next(c)) {
    parent_end = previous_end;
    previous_end = cursor.end_of(c);
    last = c;
    ++count;
  }
  EntrySplit split;
  if (below && !below->empty() && count > 1) split.directory = dir_string(text_of(rest.substr(0, parent_end)));
  if (count > 0 && last.kind == PathComponent::kName) split.last_name = last.text;
  return split;
}

}  // namespace

std::string dir_string(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  // "/data" becomes "/data/", while "/" stays as it is and "" does not turn into "/".
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

RecordRoot::RecordRoot(std::string_view root)
    : path_(root), text_(dir_string(toolkit::utf8_lossy(root))) {}

toolkit::Value build_record(std::string_view root, std::string_view entry, const FileMeta& meta,
                            bool is_dir, HashAlgo algo, const std::optional<std::string>& hash,
                            const Passthrough& passthrough) {
  const RecordRoot record_root(root);
  RecordBuilder builder(record_root, algo, passthrough);
  builder.build(entry, meta, is_dir, hash);
  return std::move(builder).take();
}

RecordBuilder::RecordBuilder(const RecordRoot& root, HashAlgo algo, const Passthrough& passthrough)
    : root_(root), algo_(algo) {
  toolkit::Map record;
  record.reserve(passthrough.size() + 9);
  for (const auto& [key, value] : passthrough) record.insert(key, value);
  record.insert("kind", "");
  record.insert("root", std::string_view(root.text()));
  for (const char* key : {"directory", "filename", "ext"}) record.insert(key, "");
  record.insert("size", uint64_t{0});
  record.insert("created", 0.0);
  record.insert("changed", 0.0);
  record.insert("hash", nullptr);
  record_ = toolkit::Value(std::move(record));
  // The map is complete: its values stay where they are from here on.
  toolkit::Map& map = record_.as_object();
  kind_ = map.find("kind");
  directory_ = map.find("directory");
  filename_ = map.find("filename");
  ext_ = map.find("ext");
  size_ = map.find("size");
  created_ = map.find("created");
  changed_ = map.find("changed");
  hash_ = map.find("hash");
}

const toolkit::Value& RecordBuilder::build(std::string_view entry, const FileMeta& meta, bool is_dir,
                                           const std::optional<std::string>& hash) {
  // When the entry ends in a name ("." and ".." are none), that name is its
  // last component and the directory text depends only on the part before
  // it: where the root ends and which components lie between. Entries that
  // share that part share the text.
  const size_t slash = entry.rfind('/');
  const std::string_view tail = slash == std::string_view::npos ? entry : entry.substr(slash + 1);
  const bool ends_in_name = !tail.empty() && tail != "." && tail != "..";
  const std::string_view parent = entry.substr(0, entry.size() - tail.size());
  std::optional<std::string_view> name;
  if (ends_in_name && parent_known_ && parent == parent_) {
    name = tail;
  } else {
    EntrySplit split = split_entry(root_.path(), entry);
    *directory_ = toolkit::Value(std::move(split.directory));
    name = split.last_name;
    parent_known_ = ends_in_name;
    if (ends_in_name) parent_.assign(parent);
  }

  std::string_view filename, ext;
  if (name) {
    const size_t dot = is_dir ? std::string_view::npos : name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
      filename = utf8_or_empty(*name);
    } else if (toolkit::is_valid_utf8(*name)) {
      // A "." is never part of a longer sequence: both sides are whole text.
      filename = name->substr(0, dot);
      ext = name->substr(dot + 1);
    } else {
      filename = utf8_or_empty(name->substr(0, dot));
      ext = utf8_or_empty(name->substr(dot + 1));
    }
  }
  *kind_ = is_dir ? "dir" : "file";
  *filename_ = filename;
  *ext_ = ext;
  *size_ = is_dir ? uint64_t{0} : meta.size;
  *created_ = meta.has_birth ? epoch_seconds(meta.birth) : 0.0;
  *changed_ = epoch_seconds(meta.modified);
  if (is_dir || algo_ == HashAlgo::kNone || !hash) {
    *hash_ = nullptr;
  } else {
    *hash_ = std::string_view(*hash);
  }
  return record_;
}

}  // namespace dirprobe
