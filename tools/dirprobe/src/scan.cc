/*
 * Runs a scan from the check of the root to the last record. scan() reads the root's metadata and
 * compiles both glob lists before the walker starts, so those failures come back as one ScanError
 * with nothing emitted; later failures become warnings and the loop goes on. Each entry first
 * meets the tests that need only its path and type, then the metadata read, the size limits and
 * last the content hash, so a rejected entry costs little. The hidden test and the record builder
 * carry state from one entry to the next.
 */
#include "scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "file_meta.h"
#include "hash_file.h"
#include "path_at.h"
#include "path_parts.h"
#include "toolkit/envelope.h"
#include "toolkit/utf8.h"
#include "walker.h"

namespace dirprobe {

ScanError ScanError::not_a_directory(std::string_view root) {
  return ScanError("not a directory: " + toolkit::utf8_lossy(root));
}

ScanError ScanError::invalid_glob(const GlobError& error) {
  return ScanError("invalid glob '" + error.pattern + "': " + error.message());
}

ScanError ScanError::pattern_build(std::string_view message) {
  return ScanError("pattern build: " + std::string(message));
}

Passthrough collect_passthrough(const toolkit::Map& item) {
  Passthrough out;
  for (const auto& [key, value] : item) {
    if (key != "path") out.emplace_back(key, value);
  }
  return out;
}

toolkit::Result<std::optional<GlobSet>, ScanError> build_glob_set(
    const std::vector<std::string>& patterns) {
  // A missing set is what passes_globs reads as "no filter"; an empty GlobSet would instead be
  // asked for a match.
  if (patterns.empty()) return std::optional<GlobSet>();
  GlobSet set;
  for (const std::string& pattern : patterns) {
    auto glob = Glob::compile(pattern);
    if (!glob.ok()) return ScanError::invalid_glob(glob.error());
    set.add(std::move(*glob));
  }
  return std::optional<GlobSet>(std::move(set));
}

toolkit::Result<GlobSets, ScanError> build_globs(const std::vector<std::string>& include,
                                                 const std::vector<std::string>& exclude) {
  // Include patterns compile first, so when both lists hold a bad pattern the include one is
  // reported.
  auto inc = build_glob_set(include);
  if (!inc.ok()) return inc.error();
  auto exc = build_glob_set(exclude);
  if (!exc.ok()) return exc.error();
  return GlobSets{std::move(*inc), std::move(*exc)};
}

// Splits the root anew on each call; loops over many entries should prepare one PathRoot and use
// the other overload.
std::string relative_path(std::string_view root, std::string_view entry) {
  return relative_path(PathRoot(root), entry);
}

std::string relative_path(const PathRoot& root, std::string_view entry) {
  std::optional<std::string_view> rest = root.strip(entry);
  // An entry that does not lie below the root is tested by its whole path.
  std::string_view bytes = rest ? *rest : entry;
  std::string text = toolkit::is_valid_utf8(bytes) ? std::string(bytes) : toolkit::utf8_lossy(bytes);
  for (char& c : text) {
    // Root "/a" and entry "/a/b\c.txt" give "b/c.txt", so a backslash inside a file name looks
    // like a separator to the globs.
    if (c == '\\') c = '/';
  }
  return text;
}

bool is_hidden(std::string_view root, std::string_view entry) { return is_hidden(PathRoot(root), entry); }

bool is_hidden(const PathRoot& root, std::string_view entry) {
  // Components of the root itself do not count: with root "/h/.x", "/h/.x/f" is not hidden but
  // "/h/.x/.git/f" is.
  std::optional<std::string_view> rest = root.strip(entry);
  ComponentCursor cursor(rest ? *rest : entry);
  PathComponent c;
  while (cursor.next(c)) {
    if (!c.text.empty() && c.text[0] == '.' && toolkit::is_valid_utf8(c.text)) return true;
  }
  return false;
}

bool HiddenTest::operator()(std::string_view path, std::string_view name) {
  // Below the root, the entry's components are those of the part before
  // its name, then the name.
  const std::string_view parent = path.substr(0, path.size() - name.size());
  // parent_known_ tells a cache not yet filled from one that holds an empty parent.
  if (!parent_known_ || parent != parent_) {
    // Copied, because `parent` is only a view into the caller's path.
    parent_.assign(parent);
    parent_hidden_ = is_hidden(root_, parent);
    parent_known_ = true;
  }
  return parent_hidden_ || (!name.empty() && name[0] == '.' && toolkit::is_valid_utf8(name));
}

void emit_output(toolkit::Context& ctx, ScanOutput output) {
  if (auto* record = std::get_if<toolkit::Value>(&output)) {
    toolkit::emit(ctx, std::move(*record));
    return;
  }
  auto& warning = std::get<ScanWarning>(output);
  toolkit::Map input;
  input.insert_new("path", toolkit::utf8_lossy(warning.path));
  toolkit::report_error(ctx, toolkit::Value(std::move(input)), warning.message);
}

namespace {

bool passes_kind(ReturnKind kind, bool is_dir) {
  switch (kind) {
    case ReturnKind::kFiles: return !is_dir;
    case ReturnKind::kDirs: return is_dir;
    case ReturnKind::kBoth: return true;
  }
  return true;
}

// Exclude wins: an entry that matches both sets is rejected.
bool passes_globs(const GlobSets& globs, const PathRoot& root, std::string_view entry) {
  if (!globs.include && !globs.exclude) return true;
  std::string rel = relative_path(root, entry);
  if (globs.include && !globs.include->matches(rel)) return false;
  return !(globs.exclude && globs.exclude->matches(rel));
}

// Both limits are inclusive: with 10 and 20, sizes 10 and 20 pass while 9 and 21 fail. An unset
// limit is not tested.
bool passes_size(const Settings& s, uint64_t size) {
  return !(s.min_size && size < *s.min_size) && !(s.max_size && size > *s.max_size);
}

}  // namespace

std::optional<ScanError> scan(std::string_view root, const Settings& settings,
                              const Passthrough& passthrough, toolkit::Context& ctx) {
  const std::string root_path(root);
  auto root_meta = read_file_meta(root_path);
  // A failed metadata read and a root of another type give the same error; the OS error is not
  // passed on.
  if (!root_meta.ok() || !S_ISDIR(root_meta->mode)) return ScanError::not_a_directory(root);

  auto globs = build_globs(settings.include, settings.exclude);
  if (!globs.ok()) return globs.error();

  WalkOptions options;
  options.follow_links = settings.follow_symlinks;
  options.max_depth = settings.depth;
  // `hidden` and `records` keep references into this object, so it is declared before them and has
  // to outlive both.
  const RecordRoot record_root(root);
  const PathRoot& path_root = record_root.path();
  HiddenTest hidden(path_root);
  RecordBuilder records(record_root, settings.hash, passthrough);
  Walker walker(root_path, options);
  WalkEntry entry;
  std::string error;
  for (;;) {
    Walker::Step step = walker.next(entry, error);
    if (step == Walker::Step::kEnd) break;
    if (step == Walker::Step::kError) {
      // A walk error is filed under the root path, with the detail in the message.
      emit_output(ctx, ScanWarning{root_path, "walk: " + error});
      continue;
    }
    if (entry.depth == 0) continue;  // the root itself
    if (entry.type != EntryType::kDirectory && entry.type != EntryType::kFile) continue;
    const bool is_dir = entry.type == EntryType::kDirectory;
    // This and the next two tests drop only the entry. The walker is not told to stay out of a
    // rejected directory, so what lies below is tested by itself; below a hidden directory it
    // fails through its parent part.
    if (!settings.hidden && hidden(entry.path, entry.name)) continue;
    if (!passes_kind(settings.return_kind, is_dir)) continue;
    if (!passes_globs(*globs, path_root, entry.path)) continue;

    // Relative to the walker's handle of the entry's directory, or to the
    // whole path once the walker has closed that handle. Both views of the
    // entry end where the walker's NUL-terminated path ends.
    auto at = entry.dir_fd >= 0
                  ? toolkit::Result<PathAt>(PathAt::relative(entry.dir_fd, entry.name.data()))
                  : PathAt::resolve(entry.path);
    // A failed path lookup is carried on as a failed metadata read, so both end in the same
    // warning.
    auto meta = at.ok() ? read_file_meta(at->dirfd(), at->name())
                        : toolkit::Result<FileMeta>(at.error());
    if (!meta.ok()) {
      emit_output(ctx, ScanWarning{std::string(entry.path), "metadata: " + meta.error().message()});
      continue;
    }
    // Size limits apply to files only; directories pass whatever the limits are.
    if (!is_dir && !passes_size(settings, meta->size)) continue;

    std::optional<std::string> hash;
    if (!is_dir && settings.hash != HashAlgo::kNone) {
      auto h = file_content_hash_at(at->dirfd(), at->name(), settings.hash);
      if (h.ok()) {
        hash = std::move(*h);
      } else {
        // A failed hash does not drop the entry: the warning goes out first, then the record with
        // a null hash.
        emit_output(ctx, ScanWarning{std::string(entry.path), "hash: " + h.error().message()});
      }
    }
    // build() returns the builder's one object, which the next entry overwrites, so it must not be
    // moved from here.
    toolkit::emit_kept(ctx, records.build(entry.path, *meta, is_dir, hash));
  }
  return std::nullopt;
}

}  // namespace dirprobe
