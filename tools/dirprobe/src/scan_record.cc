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
  std::vector<PathComponent> parts, root_parts;
  split_components(entry, parts);
  split_components(root, root_parts);

  // The parent is every component but the last, when the last is not "/".
  std::string directory;
  const bool has_parent = !parts.empty() && parts.back().kind != PathComponent::kRoot;
  if (has_parent) {
    const size_t parent_size = parts.size() - 1;
    bool below_root = root_parts.size() <= parent_size;
    for (size_t i = 0; below_root && i < root_parts.size(); ++i) below_root = root_parts[i] == parts[i];
    if (below_root) {
      std::string rel = join_components(parts.data() + root_parts.size(), parts.data() + parent_size);
      if (!rel.empty()) directory = dir_string(toolkit::utf8_lossy(rel));
    }
  }

  std::string filename, ext;
  if (!parts.empty() && parts.back().kind == PathComponent::kName) {
    std::string_view name = parts.back().text;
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
