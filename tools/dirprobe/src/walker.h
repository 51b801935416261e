// A depth-first directory walker on getdents64 and fstatat: the root first,
// each directory before its contents, entries in listing order, a bounded
// number of open directory handles, symbolic links followed on request and
// loops back to an ancestor reported instead of descended. Paths of any
// length work: calls go relative to a directory's handle where one is open.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace dirprobe {

enum class EntryType : uint8_t { kDirectory, kFile, kSymlink, kOther };

struct WalkOptions {
  bool follow_links = false;
  std::optional<uint64_t> max_depth;  // none: unlimited; the root is depth 0
  size_t max_open = 10;               // directory handles open at once
};

// `path` and `name` both end where the walker's own NUL-terminated string
// ends, so their data() may be handed to system calls.
struct WalkEntry {
  std::string_view path;  // the root joined with the names below it
  std::string_view name;  // the last name as listed; empty for the root
  uint64_t depth = 0;
  // With links followed, a link reports its target's type.
  EntryType type = EntryType::kOther;
  // An open handle of the directory that listed the entry, for calls
  // relative to it with `name`; -1 when there is none (use `path`, through
  // PathAt when it may be long).
  int dir_fd = -1;
};

class Walker {
 public:
  Walker(std::string root, WalkOptions options);
  ~Walker();
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  enum class Step { kEntry, kError, kEnd };
  // kEntry: `entry` is filled and stays valid until the next call.
  // kError: `error` holds the text that describes the failure; the walk
  // goes on with the next call. kEnd: nothing is left.
  Step next(WalkEntry& entry, std::string& error);

 private:
  struct Frame;
  enum class Read { kName, kError, kDone };

  Step start(WalkEntry& entry, std::string& error);
  void push_pending();
  Read read_name(Frame& frame, std::string_view& name, unsigned char& d_type, std::string& error);
  void read_ahead(Frame& frame);
  void close_oldest();

  std::string root_;
  WalkOptions options_;
  bool started_ = false;
  std::vector<std::unique_ptr<Frame>> frames_;
  size_t open_count_ = 0;
  std::string path_;         // the path of the entry last yielded
  size_t name_offset_ = 0;   // where its name starts in path_
  bool pending_push_ = false;  // the entry last yielded is a directory to descend
};

}  // namespace dirprobe
