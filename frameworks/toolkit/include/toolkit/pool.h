// Pool: a bounded map from path text to one open, buffered output file. It
// opens a file on first use, evicts the least recently used file when full,
// closes files idle for too long, truncates a path at most once per process
// when asked to, and flushes and closes everything at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "toolkit/path_index.h"
#include "toolkit/pool_entry.h"
#include "toolkit/status.h"
#include "toolkit/sys.h"

namespace toolkit {

// The default flush-failure callback of the pool: drops the failure.
struct IgnoreFlushFailures {
  void operator()(std::string_view, const Error&) const {}
};

// The contract of a pooled handle type H:
//
//   using Options = ...;
//       the caller's options record; the pool hands it through unchanged.
//   static bool truncate_requested(const Options& opts);
//       whether the options ask for a path to be emptied on its first open.
//   static Result<H> open(std::string_view path, const Options& opts, bool truncate_now);
//       opens the handle (truncating when truncate_now) and sets last_used
//       to the monotonic clock's present reading.
//   sys::MonoTime last_used;
//       read by the pool, never written; the tool sets it after each use to
//       the monotonic clock's present reading, so it never moves back.
//   Status flush_before_close();
//       writes out whatever the handle holds in memory.
//   H(H&&), ~H()
//       movable; the destructor closes the handle's files without further calls.
//
// The pool does no locking; its user serialises every call. It is exception
// neutral: a handle that throws leaves the pool consistent.
//
// A flush that fails while the pool closes a handle (eviction, idle close,
// close_all) cannot be retried: the handle is gone. Each such failure is
// handed to the caller's `on_failure(std::string_view path, const Error&)`,
// once, before the handle is destroyed; by default it is dropped.
template <typename Handle>
class Pool {
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
  };
  using FileMap = std::unordered_map<std::string, Handle, PathHash, std::equal_to<>>;
  using Entry = typename FileMap::value_type;

 public:
  using Options = typename Handle::Options;
  using const_iterator = typename FileMap::const_iterator;

  // A pool of at most `max_open` handles; 0 is taken as 1.
  explicit Pool(uint64_t max_open) : max_open_(max_open == 0 ? 1 : max_open) {}

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  Pool(Pool&&) = default;
  Pool& operator=(Pool&&) = default;

  // The open handle for `path`, opened if needed. Truncates only on the
  // first successful open of the path in this pool's life when the options
  // ask for it. The pointer is valid until the next call on the pool.
  template <typename OnFailure = IgnoreFlushFailures>
  Result<Handle*> get(std::string_view path, const Options& opts, OnFailure&& on_failure = {}) {
    // An open handle is returned untouched, whatever the truncation.
    const uint64_t hash = path_index_hash(path);
    if (Entry* open = index_.find(path, hash)) return &open->second;
    bool truncate_now = Handle::truncate_requested(opts) && !truncated_.contains(path);
    return open_new(path, hash, opts, truncate_now, on_failure);
  }

  // A handle that is open already is returned untouched. Otherwise a full
  // pool first closes its least recently used handle (that one stays closed
  // even when the open then fails), and the path is opened.
  template <typename OnFailure = IgnoreFlushFailures>
  Result<Handle*> get_or_open(std::string_view path, const Options& opts, bool truncate_now,
                              OnFailure&& on_failure = {}) {
    const uint64_t hash = path_index_hash(path);
    if (Entry* open = index_.find(path, hash)) return &open->second;
    return open_new(path, hash, opts, truncate_now, on_failure);
  }

  // The handle with the earliest last_used; the first met among equal times.
  const_iterator lru_victim() const {
    auto victim = open_files_.end();
    for (auto it = open_files_.begin(); it != open_files_.end(); ++it) {
      if (victim == open_files_.end() || it->second.last_used < victim->second.last_used) victim = it;
    }
    return victim;
  }

  // Paths whose handle was last used more than `idle_limit_ms` whole
  // milliseconds before `now`; a last use after `now` is not idle.
  std::vector<std::string> idle_paths(unsigned __int128 idle_limit_ms, sys::MonoTime now) const {
    std::vector<std::string> idle;
    for (const auto& [path, handle] : open_files_) {
      if (sys::elapsed_ms(handle.last_used, now) > idle_limit_ms) idle.push_back(path);
    }
    return idle;
  }

  // Flushes and closes every idle handle: those idle_paths names, in its
  // order. The walk over the handles is skipped while even the earliest
  // last use is not idle, which makes the call cheap for a tool that calls
  // it on every row (inline, then); see earliest_use_.
  template <typename OnFailure = IgnoreFlushFailures>
  [[gnu::always_inline]] void close_idle(unsigned __int128 idle_limit_ms, OnFailure&& on_failure = {}) {
    // An empty pool has nothing to close: no need to read the clock.
    if (open_files_.empty()) return;
    const sys::MonoTime now = sys::monotonic_now();
    // More than the limit is at least one more. (The largest limit wraps
    // to 0: the walk then runs and, as it must, closes nothing.)
    if (!sys::elapsed_at_least(earliest_use_, now, idle_limit_ms + 1)) return;
    close_idle_walk(idle_limit_ms, now, on_failure);
  }

  // Flushes and closes every handle, leaving the pool empty; returns the
  // first flush failure. Paths stay known as truncated.
  template <typename OnFailure = IgnoreFlushFailures>
  Status close_all(OnFailure&& on_failure = {}) {
    FileMap taken;
    taken.swap(open_files_);
    index_.clear();
    Status first = Status::Ok();
    while (!taken.empty()) {
      auto node = taken.extract(taken.begin());
      Status flushed = node.mapped().flush_before_close();
      if (flushed.ok()) continue;
      on_failure(std::string_view(node.key()), flushed.error());
      if (first.ok()) first = std::move(flushed);
    }
    return first;
  }

  // The open handles as (path, handle) pairs, in the map's order.
  const_iterator begin() const { return open_files_.begin(); }
  const_iterator end() const { return open_files_.end(); }
  size_t size() const { return open_files_.size(); }
  uint64_t max_open() const { return max_open_; }

 private:
  // close_idle once the earliest last use is idle: the walk over the handles.
  template <typename OnFailure>
  void close_idle_walk(unsigned __int128 idle_limit_ms, sys::MonoTime now, OnFailure& on_failure) {
    for (const std::string& path : idle_paths(idle_limit_ms, now)) {
      if (auto it = open_files_.find(path); it != open_files_.end()) close_handle(it, on_failure);
    }
    earliest_use_ = earliest_last_use();
  }

  // get_or_open for a path that is not open; `hash` is its index hash.
  template <typename OnFailure>
  Result<Handle*> open_new(std::string_view path, uint64_t hash, const Options& opts, bool truncate_now,
                           OnFailure& on_failure) {
    if (open_files_.size() >= max_open_) {
      if (auto victim = lru_victim(); victim != open_files_.end()) close_handle(victim, on_failure);
    }
    Result<Handle> opened = Handle::open(path, opts, truncate_now);
    if (!opened.ok()) return opened.take_error();
    if (truncate_now) truncated_.emplace(path);
    index_.reserve_one();
    auto [it, inserted] = open_files_.emplace(std::string(path), std::move(opened).value());
    index_.insert(&*it, hash);
    if (open_files_.size() == 1 || it->second.last_used < earliest_use_)
      earliest_use_ = it->second.last_used;
    return &it->second;
  }

  // Takes the handle out of the map first, so the pool stays consistent
  // whatever the flush and the callback do.
  template <typename OnFailure>
  void close_handle(const_iterator it, OnFailure& on_failure) {
    index_.erase(&*it);
    auto node = open_files_.extract(it);
    Status flushed = node.mapped().flush_before_close();
    if (!flushed.ok()) on_failure(std::string_view(node.key()), flushed.error());
  }

  // The earliest last_used among the open handles; any value when none is.
  sys::MonoTime earliest_last_use() const {
    if (open_files_.empty()) return sys::MonoTime{};
    sys::MonoTime earliest = open_files_.begin()->second.last_used;
    for (const auto& [path, handle] : open_files_) {
      if (handle.last_used < earliest) earliest = handle.last_used;
    }
    return earliest;
  }

  FileMap open_files_;
  // Every entry of open_files_, for lookups by path.
  PathIndex<typename FileMap::value_type> index_;
  // A lower bound of every open handle's last_used: each handle lowers it
  // to its own last_used as it enters the pool, and a handle's last_used
  // never moves back afterwards (the tool sets it from the monotonic clock,
  // which the pool never sees it do). Closing handles only leaves the bound
  // lower than it need be; close_idle makes it exact again whenever it
  // walks the handles. Whole milliseconds from a last use to a given moment
  // shrink as the last use is later, down to 0 for a last use after that
  // moment, so while the bound is not idle no handle is, and skipping the
  // walk closes exactly what the walk would: nothing. A moment that lies
  // before the bound is covered alike, so the test needs no trust in the
  // clock itself, only in last_used never moving back.
  sys::MonoTime earliest_use_;
  uint64_t max_open_;
  std::unordered_set<std::string, PathHash, std::equal_to<>> truncated_;
};

}  // namespace toolkit
