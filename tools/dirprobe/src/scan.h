// Full mode: check the root, compile the include and exclude globs, walk
// the tree and emit one scan record per entry that passes the filters,
// with a warning (an error record naming the entry) for each entry that
// fails on its own while the walk goes on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "glob.h"
#include "path_parts.h"
#include "scan_record.h"
#include "settings.h"
#include "toolkit/context.h"
#include "toolkit/status.h"
#include "toolkit/value.h"

namespace dirprobe {

// Why a whole scan cannot start; display() follows "scan: " in the error.
class ScanError {
 public:
  static ScanError not_a_directory(std::string_view root);
  static ScanError invalid_glob(const GlobError& error);
  static ScanError pattern_build(std::string_view message);
  const std::string& display() const { return display_; }

 private:
  explicit ScanError(std::string display) : display_(std::move(display)) {}
  std::string display_;
};

struct ScanWarning {
  std::string path;  // the bytes the walk has for it
  std::string message;
};
// One result of the walk: a finished record or a warning.
using ScanOutput = std::variant<toolkit::Value, ScanWarning>;

struct GlobSets {
  std::optional<GlobSet> include;  // none: no filter
  std::optional<GlobSet> exclude;
};

// Every field of the item whose key is not exactly "path", in order.
Passthrough collect_passthrough(const toolkit::Map& item);

// Returns an error only when the walk could not start.
std::optional<ScanError> scan(std::string_view root, const Settings& settings,
                              const Passthrough& passthrough, toolkit::Context& ctx);

toolkit::Result<GlobSets, ScanError> build_globs(const std::vector<std::string>& include,
                                                 const std::vector<std::string>& exclude);
// An empty list gives no set.
toolkit::Result<std::optional<GlobSet>, ScanError> build_glob_set(
    const std::vector<std::string>& patterns);

// The text the globs are tested against: the entry below the root, as
// UTF-8 (invalid sequences replaced) with every "\" turned into "/".
std::string relative_path(std::string_view root, std::string_view entry);
std::string relative_path(const PathRoot& root, std::string_view entry);
// True when a component below the root is a UTF-8 name starting with ".".
bool is_hidden(std::string_view root, std::string_view entry);
bool is_hidden(const PathRoot& root, std::string_view entry);

// is_hidden for the entries of a walk, which keeps the answer for the part
// before the name while the entries of one directory follow each other.
class HiddenTest {
 public:
  // `root` must outlive the test.
  explicit HiddenTest(const PathRoot& root) : root_(root) {}
  // For an entry below the root whose path ends in `name`, its last name
  // as listed: is_hidden(root, path).
  bool operator()(std::string_view path, std::string_view name);

 private:
  const PathRoot& root_;
  std::string parent_;  // the path before the name, of the entry last tested
  bool parent_hidden_ = false;
  bool parent_known_ = false;
};

// A record goes out as a data envelope; a warning as an error record whose
// input is {"path": <the warning's path>}.
void emit_output(toolkit::Context& ctx, ScanOutput output);

}  // namespace dirprobe
