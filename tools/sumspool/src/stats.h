// The shutdown statistics: per open output file, the rows written and the
// duplicates skipped since it was opened, and the log line that reports them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hashed_file.h"
#include "toolkit/pool.h"

namespace sumspool {

struct StatsEntry {
  std::string path;  // the pool key, exactly as the items named it
  uint64_t rows_written = 0;
  uint64_t duplicates_skipped = 0;
};

// One entry per open file, in the pool's order.
std::vector<StatsEntry> collect_stats(const toolkit::Pool<HashedFile>& pool);

// "sumspool: shutdown stats [(\"a.ndjson\", 3, 1), ...]"
std::string stats_message(const std::vector<StatsEntry>& entries);

}  // namespace sumspool
