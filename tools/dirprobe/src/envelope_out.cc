/*
 * Rebuilds a file's path from a parsed scan record and separates out the pairs the record format
 * does not own. The functions keep no state; the collector puts each key of the record to the key
 * test.
 */
#include "envelope_out.h"

#include <array>

namespace dirprobe {

std::optional<std::string> record_path(const toolkit::Value& record) {
  const toolkit::Value* root = record.get("root");
  const toolkit::Value* filename = record.get("filename");
  if (!root || !root->is_string() || !filename || !filename->is_string()) return std::nullopt;
  std::string path(root->as_string());
  const toolkit::Value* directory = record.get("directory");
  if (directory && directory->is_string()) path += directory->as_string();
  path += filename->as_string();
  const toolkit::Value* ext = record.get("ext");
  const toolkit::Value* kind = record.get("kind");
  // A missing or non-string kind counts as a file. Root "/r/", directory "d/", filename "a" and
  // ext "txt" give "/r/d/a.txt"; with kind "dir" the ext is ignored, giving "/r/d/a".
  const bool file_kind = !kind || !kind->is_string() || kind->as_string() == "file";
  if (file_kind && ext && ext->is_string() && !ext->as_string().empty()) {
    path += '.';
    path += ext->as_string();
  }
  return path;
}

bool is_record_key(std::string_view key) {
  static constexpr std::array<std::string_view, 9> kKeys{
      "ext", "kind", "root", "size", "hash", "created", "changed", "filename", "directory"};
  for (std::string_view k : kKeys) {
    if (k == key) return true;
  }
  return false;
}

Passthrough collect_diff_passthrough(const toolkit::Value& record) {
  Passthrough out;
  if (!record.is_object()) return out;
  for (const auto& [key, value] : record.as_object()) {
    if (!is_record_key(key)) out.emplace_back(key, value);
  }
  return out;
}

}  // namespace dirprobe
