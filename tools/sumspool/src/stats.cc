/*
 * Snapshots each pooled file's path and counters into plain entries, then formats those entries,
 * so building the text needs no access to the pool.
 */
#include "stats.h"

#include "toolkit/utf8.h"

namespace sumspool {

std::vector<StatsEntry> collect_stats(const toolkit::Pool<HashedFile>& pool) {
  std::vector<StatsEntry> entries;
  entries.reserve(pool.size());
  for (const auto& [path, file] : pool) {
    entries.push_back(StatsEntry{path, file.rows_written, file.duplicates_skipped});
  }
  return entries;
}

std::string stats_message(const std::vector<StatsEntry>& entries) {
  std::string msg = "sumspool: shutdown stats [";
  for (size_t i = 0; i < entries.size(); ++i) {
    // The separator precedes every entry but the first, so no entries at all gives "sumspool:
    // shutdown stats []".
    if (i > 0) msg += ", ";
    msg += '(';
    msg += toolkit::debug_quote(entries[i].path);
    msg += ", ";
    msg += std::to_string(entries[i].rows_written);
    msg += ", ";
    msg += std::to_string(entries[i].duplicates_skipped);
    msg += ')';
  }
  msg += ']';
  return msg;
}

}  // namespace sumspool
