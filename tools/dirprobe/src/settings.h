// dirprobe's settings, decoded strictly from the run's settings value on
// every item: an object of the known keys or an array of their values in
// order. Any other shape fails with one message naming the first fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/status.h"
#include "toolkit/value.h"

namespace dirprobe {

enum class Mode : uint8_t { kFull, kDiff };
enum class ReturnKind : uint8_t { kFiles, kDirs, kBoth };
enum class HashAlgo : uint8_t { kXxhash, kBlake2b, kNone };

// Fields in the order of the keys' list and of the array form.
struct Settings {
  Mode mode = Mode::kFull;
  ReturnKind return_kind = ReturnKind::kFiles;  // key "return"
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::optional<size_t> depth;
  bool hidden = false;
  bool follow_symlinks = false;
  HashAlgo hash = HashAlgo::kXxhash;
  std::optional<uint64_t> min_size;
  std::optional<uint64_t> max_size;
  bool passthrough_input = false;

  bool operator==(const Settings&) const = default;
};

// The error's message is the text that follows "bad settings: ".
toolkit::Result<Settings> read_settings(const toolkit::Value& settings);

// null, one text split at ";", or an array of texts; pieces are trimmed of
// Unicode white space and empty ones dropped.
toolkit::Result<std::vector<std::string>> read_pattern_list(const toolkit::Value& value);

}  // namespace dirprobe
