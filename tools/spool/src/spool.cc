/*
 * Appends each item's row to its target file through a pool of open files kept in one shared tool
 * state. An item comes either parsed or as JSON text; both routes work out a path and the row's
 * bytes, then meet in a single append step that opens, writes and flushes. The item is passed on
 * only after its append succeeded. The pool outlives single items, so the closing call must come
 * after the last one.
 */
#include "spool.h"

#include "flush_failures.h"
#include "row_render.h"
#include "text_item.h"
#include "toolkit/envelope.h"
#include "toolkit/reused_buffer.h"
#include "toolkit/sys.h"

namespace spool {

using toolkit::Value;

namespace {

constexpr std::string_view kTool = "spool";

// What both forms of the item share once the row is rendered: idle close,
// get or open, the append of `row` and `line_end` as one piece, the row
// count and the flush rule. A failure is the message to report.
toolkit::Status append_row(ToolState& state, std::string_view path, std::string_view row, std::string_view line_end,
                           toolkit::Writer& err) {
  const Settings& s = state.settings;
  const toolkit::ReleaseIfLarge release(state.row_bytes);

  const FlushFailureLog report_lost_rows(kTool, err);
  // Idle files go before the lookup, so a file idle for too long is closed and then opened anew by
  // the get below, even when it is this row's own target.
  state.pool.close_idle(s.idle_close_ms, report_lost_rows);
  toolkit::OpenOpts opts{.mkdir = s.mkdir, .truncate = s.write_mode == WriteMode::kTruncate};
  toolkit::Result<toolkit::PoolEntry*> opened = state.pool.get(path, opts, report_lost_rows);
  if (!opened.ok()) return toolkit::Error("open failed: " + opened.error().message());
  toolkit::PoolEntry& entry = **opened;

  if (toolkit::Status written = entry.writer.write_joined(row, line_end); !written.ok()) {
    return toolkit::Error("write failed: " + written.message());
  }
  // Counted before the test below, so with flush_every 3 the third row since the last flush
  // triggers one, and with 1 every row does.
  entry.rows_since_flush += 1;
  // One reading serves as the row's use time and as the present moment of
  // the interval test right after it.
  const toolkit::sys::MonoTime now = toolkit::sys::monotonic_now();
  entry.last_used = now;

  bool flush = entry.rows_since_flush >= s.flush_every ||
               toolkit::sys::elapsed_at_least(entry.last_flush, now, s.flush_interval_ms);
  if (flush) {
    // A failed flush keeps its bytes buffered for the next write or flush.
    (void)entry.writer.flush();
    // Count and time restart even when the flush failed, so the next try waits until a flush is
    // due again. The clock is read anew so that the time spent flushing does not count toward the
    // next interval.
    entry.rows_since_flush = 0;
    entry.last_flush = toolkit::sys::monotonic_now();
  }
  return toolkit::Status::Ok();
}

}  // namespace

ToolState init_state(const Value& settings) {
  Settings s = read_settings(settings);
  // The limit and the format are read before `s` is moved into the state below; afterwards its
  // strings can no longer be relied on.
  uint64_t max_open = s.max_open;
  std::optional<RowFormat> format = row_format(s.format);
  return ToolState{std::move(s), toolkit::Pool<toolkit::PoolEntry>(max_open), std::string(), std::string(), format};
}

toolkit::ToolStateCell<ToolState>& tool_state() {
  static toolkit::ToolStateCell<ToolState> cell;
  return cell;
}

void process(Value item, const Value& settings, toolkit::Context& ctx) {
  auto state = tool_state().get_or_create([&] { return init_state(settings); });
  process_item(*state, std::move(item), ctx);
}

void process_item(ToolState& state, Value item, toolkit::Context& ctx) {
  const Settings& s = state.settings;

  // `path` and `row` may point into `item`, so the item must stay whole until the append is done;
  // it is moved only in the final emit. An item without "row", or one that is no object, is itself
  // the row: {"a":1} goes to the default file as it is.
  std::string_view path = s.default_file;
  const Value* row = &item;
  if (item.is_object()) {
    if (const Value* file = item.get("file"); file != nullptr && file->is_string()) path = file->as_string();
    if (const Value* given = item.get("row")) row = given;
  }

  std::string& bytes = state.row_bytes;
  bytes.clear();
  // Rendering comes first, so a row that cannot be rendered opens no file.
  if (toolkit::Status rendered = render_row(*row, s, bytes); !rendered.ok()) {
    toolkit::report_error(ctx, item, "serialize failed: " + rendered.message());
    return;
  }
  // The line end is empty because render_row has already added it to `bytes`.
  if (toolkit::Status appended = append_row(state, path, bytes, {}, ctx.err); !appended.ok()) {
    toolkit::report_error(ctx, item, appended.message());
    return;
  }
  if (s.pass_through) toolkit::emit(ctx, std::move(item));
}

bool process_text(std::string_view item_json, const Value& settings, toolkit::Context& ctx) {
  auto state = tool_state().get_or_create([&] { return init_state(settings); });
  return process_item_text(*state, item_json, ctx);
}

// False is returned only before anything is written or reported, so the item can still take the
// parsed route without its row appearing twice. Once the append is tried the answer is true, even
// on failure, because the error has been reported here.
bool process_item_text(ToolState& state, std::string_view item_json, toolkit::Context& ctx) {
  const Settings& s = state.settings;
  const toolkit::ReleaseIfLarge release_path(state.scratch);
  const std::optional<RowFormat> format = state.format;
  if (!renders_from_text(format)) return false;

  const TextItem item = pick_text_item(item_json, s.default_file, state.scratch);
  const std::string_view row = row_text_from_json(item.row, *format, state.row_bytes);
  // Here the row has no line end of its own, so "\n" is handed over separately and `row` need not
  // be copied to add it.
  if (toolkit::Status appended = append_row(state, item.path, row, "\n", ctx.err); !appended.ok()) {
    toolkit::report_error(ctx, item_value(item_json), appended.message());
    return true;
  }
  if (s.pass_through) (void)toolkit::emit_json(ctx, item_json);
  return true;
}

// No Context reaches this call, hence the reporter that works without the run's writer.
void close_state(ToolState& state) { (void)state.pool.close_all(FlushFailureStderr(kTool)); }

void close_files() {
  // A run that created no state has no files to close.
  if (auto state = tool_state().lock_if_created()) close_state(**state);
}

}  // namespace spool
