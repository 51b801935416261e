#include "diff.h"

#include <sys/stat.h>

#include <cmath>
#include <optional>

#include "envelope_out.h"
#include "file_meta.h"
#include "hash_file.h"
#include "path_at.h"
#include "scan_record.h"
#include "toolkit/sys.h"

namespace dirprobe {

namespace {

// In seconds: a recorded 100.0005 still equals a current 100.0, while 100.002 does not.
constexpr double kTimeTolerance = 0.001;

DiffOutcome with_action(DiffOutcome::Kind kind, toolkit::Value record, const char* action) {
  // Re-inserting keeps the key where an earlier diff run put it.
  record.as_object().insert("action", action);
  return DiffOutcome{kind, std::move(record), {}};
}

DiffOutcome removed(const toolkit::Value& input) {
  return with_action(DiffOutcome::kRemoved, input, "removed");
}

// A negative or non-integer size yields none, which metadata_differs takes as a difference.
std::optional<uint64_t> record_size(const toolkit::Value& input) {
  const toolkit::Value* size = input.get("size");
  if (!size) return std::nullopt;
  if (size->is_u64()) return size->as_u64();
  if (size->is_i64() && size->as_i64() >= 0) return static_cast<uint64_t>(size->as_i64());
  return std::nullopt;
}

std::optional<double> record_changed(const toolkit::Value& input) {
  const toolkit::Value* changed = input.get("changed");
  if (!changed || !changed->is_number()) return std::nullopt;
  return changed->to_double();
}

bool metadata_differs(const toolkit::Value& input, const FileMeta& meta) {
  std::optional<uint64_t> size = record_size(input);
  std::optional<double> changed = record_changed(input);
  if (!size || !changed) return true;
  if (*size != meta.size) return true;
  return std::fabs(*changed - epoch_seconds(meta.modified)) > kTimeTolerance;
}

// The file as it is now, its links followed, with the handle and name it
// was examined through; none when the path cannot be examined.
struct Examined {
  PathAt at;
  FileMeta meta;
};

std::optional<Examined> examine(const std::string& path) {
  if (toolkit::sys::has_nul(path)) return std::nullopt;
  auto at = PathAt::resolve(path);
  if (!at.ok()) return std::nullopt;
  auto meta = read_file_meta(at->dirfd(), at->name());
  if (!meta.ok()) return std::nullopt;
  return Examined{std::move(*at), *meta};
}

std::optional<std::string> hash_or_none(const PathAt& at, HashAlgo algo) {
  auto h = file_content_hash_at(at.dirfd(), at.name(), algo);
  return h.ok() ? std::move(*h) : std::nullopt;
}

}  // namespace

DiffOutcome check_diff(const toolkit::Value& input, const Settings& settings) {
  std::optional<std::string> path = record_path(input);
  if (!path) return DiffOutcome{DiffOutcome::kError, {}, "missing path fields in input v"};

  // One examination, following links, serves both the presence test and
  // the comparison, so the file cannot change in between.
  std::optional<Examined> file = examine(*path);
  const toolkit::Value* kind = input.get("kind");
  if (kind && kind->is_string() && kind->as_string() == "dir") {
    // A directory record stands as long as its path names a directory.
    if (file && S_ISDIR(file->meta.mode)) return DiffOutcome{};
    return removed(input);
  }
  if (!file || !S_ISREG(file->meta.mode)) return removed(input);
  const FileMeta& meta = file->meta;

  std::optional<std::string> current_hash;
  bool hashed = false;
  const toolkit::Value* recorded_hash = input.get("hash");
  if (settings.hash != HashAlgo::kNone && recorded_hash && recorded_hash->is_string()) {
    // A failed hash is no answer: size and time decide instead.
    current_hash = hash_or_none(file->at, settings.hash);
    hashed = current_hash.has_value();
    if (hashed && *current_hash == recorded_hash->as_string()) return DiffOutcome{};
  }
  if (!hashed && !metadata_differs(input, meta)) return DiffOutcome{};

  if (!hashed && settings.hash != HashAlgo::kNone) current_hash = hash_or_none(file->at, settings.hash);
  std::string root(input.get("root")->as_string());
  while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  Passthrough passthrough;
  if (settings.passthrough_input) passthrough = collect_diff_passthrough(input);
  toolkit::Value record =
      build_record(root, *path, meta, false, settings.hash, current_hash, passthrough);
  return with_action(DiffOutcome::kModified, std::move(record), "modified");
}

}  // namespace dirprobe
