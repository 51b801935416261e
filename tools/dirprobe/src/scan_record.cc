#include "scan_record.h"

#include "path_parts.h"
#include "toolkit/utf8.h"

namespace dirprobe {

namespace {

std::string text_or_empty(std::string_view bytes) {
  return toolkit::is_valid_utf8(bytes) ? std::string(bytes) : std::string();
}

}  // namespace

std::string dir_string(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

toolkit::Value build_record(std::string_view root, std::string_view entry, const FileMeta& meta,
                            bool is_dir, HashAlgo algo, const std::optional<std::string>& hash,
                            const Passthrough& passthrough) {
  // One pass over the entry: how many components, the last one, and where
  // the one before it ends (the end of the parent).
  ComponentCursor cursor(entry);
  PathComponent c, last;
  size_t count = 0, parent_end = 0, previous_end = 0;
  while (cursor.next(c)) {
    parent_end = previous_end;
    previous_end = cursor.end_of(c);
    last = c;
    ++count;
  }

  // The parent is every component but the last, when the last is not "/";
  // "directory" is what the parent holds below the root.
  std::string directory;
  if (count > 0 && last.kind != PathComponent::kRoot) {
    const size_t parent_count = count - 1;
    ComponentCursor root_cursor(root), entry_cursor(entry);
    PathComponent r, e;
    size_t matched = 0;
    bool below_root = true;
    while (below_root && root_cursor.next(r)) {
      below_root = matched < parent_count && entry_cursor.next(e) && r == e;
      ++matched;
    }
    if (below_root && matched < parent_count && entry_cursor.next(e)) {
      size_t begin = matched == 0 ? 0 : entry_cursor.begin_of(e);
      directory = dir_string(toolkit::utf8_lossy(entry.substr(begin, parent_end - begin)));
    }
  }

  std::string filename, ext;
  if (count > 0 && last.kind == PathComponent::kName) {
    std::string_view name = last.text;
    if (is_dir) {
      filename = text_or_empty(name);
    } else {
      size_t dot = name.rfind('.');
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
    if (passthrough.empty()) {
      record.insert_new(key, std::move(value));
    } else {
      record.insert(key, std::move(value));
    }
  };
  put("kind", is_dir ? "dir" : "file");
  put("root", dir_string(toolkit::utf8_lossy(root)));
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
