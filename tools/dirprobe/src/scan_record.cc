/*
 * Builds a scan record from an entry's path, metadata and hash. RecordRoot holds the root's
 * components and text for reuse; build_record strips those components from the entry, walks the
 * rest to find the parent and the last name, then puts its own fields after the passthrough pairs.
 */
#include "scan_record.h"

#include "path_parts.h"
#include "toolkit/utf8.h"

namespace dirprobe {

namespace {

// Used for file names and extensions, where invalid UTF-8 gives "" instead of the replaced text
// that text_of gives for directories.
std::string text_or_empty(std::string_view bytes) {
  return toolkit::is_valid_utf8(bytes) ? std::string(bytes) : std::string();
}

// Invalid sequences replaced; valid text (nearly always) copied as it is.
std::string text_of(std::string_view bytes) {
  return toolkit::is_valid_utf8(bytes) ? std::string(bytes) : toolkit::utf8_lossy(bytes);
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
  return build_record(RecordRoot(root), entry, meta, is_dir, algo, hash, passthrough);
}

toolkit::Value build_record(const RecordRoot& root, std::string_view entry, const FileMeta& meta,
                            bool is_dir, HashAlgo algo, const std::optional<std::string>& hash,
                            const Passthrough& passthrough) {
  // "directory" is the parent below the root: what is left of the entry
  // once the root is taken off, without its last component.
  std::optional<std::string_view> below = root.path().strip(entry);
  // If the root does not match or nothing is left below it, the name comes from the whole entry
  // and "directory" stays empty.
  std::string_view rest = below && !below->empty() ? *below : entry;
  ComponentCursor cursor(rest);
  PathComponent c, last;
  size_t count = 0, parent_end = 0, previous_end = 0;
  while (cursor.next(c)) {
    // parent_end trails one component behind. For "a/b/c.txt" the ends are 1, 3 and 9, so
    // parent_end stops at 3 and the directory is "a/b/".
    parent_end = previous_end;
    previous_end = cursor.end_of(c);
    last = c;
    ++count;
  }
  std::string directory;
  if (below && !below->empty() && count > 1) directory = dir_string(text_of(rest.substr(0, parent_end)));

  std::string filename, ext;
  if (count > 0 && last.kind == PathComponent::kName) {
    std::string_view name = last.text;
    if (is_dir) {
      filename = text_or_empty(name);
    } else {
      size_t dot = name.rfind('.');
      // The last dot splits the name: "x.tar.gz" gives "x.tar" and "gz". A leading dot does not
      // split, so ".bashrc" keeps its whole name and has no extension.
      if (dot == std::string_view::npos || dot == 0) {
        filename = text_or_empty(name);
      } else {
        filename = text_or_empty(name.substr(0, dot));
        ext = text_or_empty(name.substr(dot + 1));
      }
    }
  }

  toolkit::Map record;
  record.reserve(passthrough.size() + 9);
  for (const auto& [key, value] : passthrough) record.insert(key, value);
  auto put = [&](const char* key, toolkit::Value value) {
    // Without passthrough the nine keys are distinct, so none can be present already.
    if (passthrough.empty()) {
      record.insert_new(key, std::move(value));
    } else {
      record.insert(key, std::move(value));
    }
  };
  put("kind", is_dir ? "dir" : "file");
  put("root", root.text());
  put("directory", std::move(directory));
  put("filename", std::move(filename));
  put("ext", std::move(ext));
  put("size", is_dir ? uint64_t{0} : meta.size);
  put("created", meta.has_birth ? epoch_seconds(meta.birth) : 0.0);
  put("changed", epoch_seconds(meta.modified));
  if (is_dir || algo == HashAlgo::kNone || !hash) {
    put("hash", nullptr);
  } else {
    put("hash", *hash);
  }
  return toolkit::Value(std::move(record));
}

}  // namespace dirprobe
