#include "spool.h"

#include "flush_failures.h"
#include "row_render.h"
#include "toolkit/envelope.h"
#include "toolkit/sys.h"

namespace spool {

using toolkit::Value;

namespace {
constexpr std::string_view kTool = "spool";
}  // namespace

ToolState init_state(const Value& settings) {
  Settings s = read_settings(settings);
  uint64_t max_open = s.max_open;
  return ToolState{std::move(s), toolkit::Pool<toolkit::PoolEntry>(max_open), std::string()};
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

  std::string_view path = s.default_file;
  const Value* row = &item;
  if (item.is_object()) {
    if (const Value* file = item.get("file"); file != nullptr && file->is_string()) path = file->as_string();
    if (const Value* given = item.get("row")) row = given;
  }

  std::string& bytes = state.row_bytes;
  bytes.clear();
  if (toolkit::Status rendered = render_row(*row, s, bytes); !rendered.ok()) {
    toolkit::report_error(ctx, item, "serialize failed: " + rendered.message());
    return;
  }

  const FlushFailureLog report_lost_rows(kTool, ctx.err);
  state.pool.close_idle(s.idle_close_ms, report_lost_rows);
  toolkit::OpenOpts opts{.mkdir = s.mkdir, .truncate = s.write_mode == WriteMode::kTruncate};
  toolkit::Result<toolkit::PoolEntry*> opened = state.pool.get(path, opts, report_lost_rows);
  if (!opened.ok()) {
    toolkit::report_error(ctx, item, "open failed: " + opened.error().message());
    return;
  }
  toolkit::PoolEntry& entry = **opened;

  if (toolkit::Status written = entry.writer.write(bytes); !written.ok()) {
    toolkit::report_error(ctx, item, "write failed: " + written.message());
    return;
  }
  entry.rows_since_flush += 1;
  // One reading serves as the row's use time and as the present moment of
  // the interval test right after it.
  const toolkit::sys::MonoTime now = toolkit::sys::monotonic_now();
  entry.last_used = now;

  bool flush = entry.rows_since_flush >= s.flush_every ||
               toolkit::sys::elapsed_ms(entry.last_flush, now) >= s.flush_interval_ms;
  if (flush) {
    // A failed flush keeps its bytes buffered for the next write or flush.
    (void)entry.writer.flush();
    entry.rows_since_flush = 0;
    entry.last_flush = toolkit::sys::monotonic_now();
  }

  if (s.pass_through) toolkit::emit(ctx, std::move(item));
}

void close_state(ToolState& state) { (void)state.pool.close_all(FlushFailureStderr(kTool)); }

void close_files() {
  if (auto state = tool_state().lock_if_created()) close_state(**state);
}

}  // namespace spool
