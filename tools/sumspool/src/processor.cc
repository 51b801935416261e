#include "processor.h"

#include <optional>
#include <string_view>

#include "flush_failures.h"
#include "row_render.h"
#include "stats.h"
#include "toolkit/envelope.h"
#include "toolkit/sys.h"

namespace sumspool {

using toolkit::Context;
using toolkit::Status;
using toolkit::Value;
namespace sys = toolkit::sys;

namespace {

constexpr std::string_view kTool = "sumspool";

HashedFileOptions open_options(const Settings& settings) {
  HashedFileOptions options;
  options.mkdir = settings.mkdir;
  options.truncate = settings.write_mode == spool::WriteMode::kTruncate;
  options.sidecar = settings.sidecar;
  options.algo = settings.hash;
  // Only NDJSON content can be read back into rows to find the field in.
  if (settings.hash_field && spool::row_format(settings.format) == spool::RowFormat::kNdjson) {
    options.rebuild_field = settings.hash_field;
  }
  return options;
}

// The item's target path and row: `file` when it is a string, else the
// default file; `row` when present (null too), else the whole item.
std::string_view target_path(const Value& item, const Settings& settings) {
  const Value* file = item.get("file");
  return file != nullptr && file->is_string() ? std::string_view(file->as_string())
                                              : std::string_view(settings.default_file);
}

const Value& target_row(const Value& item) {
  const Value* row = item.get("row");
  return row != nullptr ? *row : item;
}

// Whether whole milliseconds from `since` to `now` have reached `limit_ms`
// (below 2^64, as settings give it): elapsed_ms's test without its division.
bool interval_reached(sys::MonoTime since, sys::MonoTime now, unsigned __int128 limit_ms) {
  if (now < since) return limit_ms == 0;
  __int128 ns = (static_cast<__int128>(now.sec) - since.sec) * 1000000000 + (now.nsec - since.nsec);
  return static_cast<unsigned __int128>(ns) >= limit_ms * 1000000;
}

bool flush_due(const HashedFile& file, const Settings& settings, sys::MonoTime now) {
  if (file.rows_since_flush >= settings.flush_every) return true;
  return interval_reached(file.last_flush, now, settings.flush_interval_ms);
}

}  // namespace

ToolState init_state(const Value& settings) {
  Settings read = read_settings(settings);
  HashedFileOptions options = open_options(read);
  uint64_t max_open = read.max_open;
  return ToolState{std::move(read), std::move(options), toolkit::Pool<HashedFile>(max_open), {}};
}

toolkit::ToolStateCell<ToolState>& tool_state() {
  static toolkit::ToolStateCell<ToolState> cell;
  return cell;
}

Status render_row(const Value& row, const Settings& settings, std::string& out) {
  return spool::render_row_text(row, settings, out);
}

void process(Value item, const Value& settings, Context& ctx) {
  auto state = tool_state().get_or_create([&] { return init_state(settings); });
  process_item(*state, item, ctx);
}

void process_item(ToolState& state, const Value& item, Context& ctx) {
  const Settings& settings = state.settings;
  const Value& row = target_row(item);
  std::string& line = state.line;
  line.clear();

  // The hash input: the rendered row, or the named field's value.
  uint64_t hash;
  bool rendered = false;
  if (!settings.hash_field) {
    Status made = render_row(row, settings, line);
    if (!made.ok()) return toolkit::report_error(ctx, item, "serialize failed: " + made.message());
    rendered = true;
    hash = hash64(settings.hash, line);
  } else {
    const Value* field = row.get(*settings.hash_field);
    if (field == nullptr) {
      return toolkit::report_error(ctx, item, "hash_field '" + *settings.hash_field + "' missing in row");
    }
    std::string scratch;
    hash = hash64(settings.hash, field_hash_input(*field, scratch));
  }

  const spool::FlushFailureLog report_lost_rows(kTool, ctx.err);
  state.pool.close_idle(settings.idle_close_ms, report_lost_rows);
  auto got = state.pool.get(target_path(item, settings), state.open_options, report_lost_rows);
  if (!got.ok()) return toolkit::report_error(ctx, item, "open failed: " + got.error().message());
  HashedFile& file = **got;

  if (file.holds(hash)) {
    ++file.duplicates_skipped;
    file.last_used = sys::monotonic_now();
    return;
  }
  if (!rendered) {
    Status made = render_row(row, settings, line);
    if (!made.ok()) return toolkit::report_error(ctx, item, "serialize failed: " + made.message());
  }
  line += '\n';
  Status written = file.write_line(line);
  if (!written.ok()) {
    return toolkit::report_error(ctx, item, "content write failed: " + written.message());
  }
  Status recorded = file.record(hash);
  if (!recorded.ok()) {
    return toolkit::report_error(ctx, item, "sidecar write failed: " + recorded.message());
  }
  ++file.rows_since_flush;
  ++file.rows_written;
  // One reading serves the last use and the flush rule.
  sys::MonoTime now = sys::monotonic_now();
  file.last_used = now;

  if (flush_due(file, settings, now)) {
    file.flush();
    file.rows_since_flush = 0;
    file.last_flush = sys::monotonic_now();
  }
}

void close_state(ToolState& state) {
  std::string msg = stats_message(collect_stats(state.pool));
  (void)sys::write_all(2, toolkit::log_line(msg, "info"));
  (void)state.pool.close_all(spool::FlushFailureStderr(kTool));
}

void shut_down() {
  if (auto state = tool_state().lock_if_created()) close_state(**state);
}

}  // namespace sumspool
