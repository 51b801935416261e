#include "processor.h"

#include <optional>
#include <string_view>

#include "flush_failures.h"
#include "row_render.h"
#include "stats.h"
#include "text_item.h"
#include "toolkit/compact_json.h"
#include "toolkit/envelope.h"
#include "toolkit/reused_buffer.h"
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

bool flush_due(const HashedFile& file, const Settings& settings, sys::MonoTime now) {
  if (file.rows_since_flush >= settings.flush_every) return true;
  return sys::elapsed_at_least(file.last_flush, now, settings.flush_interval_ms);
}

}  // namespace

ToolState init_state(const Value& settings) {
  Settings read = read_settings(settings);
  HashedFileOptions options = open_options(read);
  uint64_t max_open = read.max_open;
  std::string field_body = read.hash_field ? toolkit::compact_key_body(*read.hash_field) : std::string();
  std::optional<spool::RowFormat> format = spool::row_format(read.format);
  return ToolState{std::move(read), std::move(options), toolkit::Pool<HashedFile>(max_open), {}, {}, {},
                   std::move(field_body), format};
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

namespace {

// What both forms of the item share once the row's hash is known: idle
// close, get or open, the duplicate test, `render` (which sets its view to
// the row's text, rendering it into state.line when it is not at hand), the
// append, the index entry, the counts and the flush rule. A failure is the
// message to report.
template <typename Render>
Status store_row(ToolState& state, std::string_view path, uint64_t hash, Render&& render, toolkit::Writer& err) {
  const Settings& settings = state.settings;
  const toolkit::ReleaseIfLarge release(state.line);

  const spool::FlushFailureLog report_lost_rows(kTool, err);
  state.pool.close_idle(settings.idle_close_ms, report_lost_rows);
  auto got = state.pool.get(path, state.open_options, report_lost_rows);
  if (!got.ok()) return toolkit::Error("open failed: " + got.error().message());
  HashedFile& file = **got;

  if (file.holds(hash)) {
    ++file.duplicates_skipped;
    file.last_used = sys::monotonic_now();
    return Status::Ok();
  }
  std::string_view text;
  if (Status made = render(state.line, text); !made.ok())
    return toolkit::Error("serialize failed: " + made.message());
  Status written = file.write_row(text);
  if (!written.ok()) return toolkit::Error("content write failed: " + written.message());
  Status recorded = file.record(hash);
  if (!recorded.ok()) return toolkit::Error("sidecar write failed: " + recorded.message());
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
  return Status::Ok();
}

std::string missing_field_message(const Settings& settings) {
  return "hash_field '" + *settings.hash_field + "' missing in row";
}

}  // namespace

void process_item(ToolState& state, const Value& item, Context& ctx) {
  const Settings& settings = state.settings;
  const toolkit::ReleaseIfLarge release_field(state.field_scratch);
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
    if (field == nullptr) return toolkit::report_error(ctx, item, missing_field_message(settings));
    hash = hash64(settings.hash, field_hash_input(*field, state.field_scratch));
  }

  Status stored = store_row(
      state, target_path(item, settings), hash,
      [&](std::string& out, std::string_view& text) {
        Status made = rendered ? Status::Ok() : render_row(row, settings, out);
        text = out;
        return made;
      },
      ctx.err);
  if (!stored.ok()) toolkit::report_error(ctx, item, stored.message());
}

bool process_text(std::string_view item_json, const Value& settings, Context& ctx) {
  auto state = tool_state().get_or_create([&] { return init_state(settings); });
  return process_item_text(*state, item_json, ctx);
}

bool process_item_text(ToolState& state, std::string_view item_json, Context& ctx) {
  const Settings& settings = state.settings;
  const toolkit::ReleaseIfLarge release_path(state.path_scratch), release_field(state.field_scratch);
  const std::optional<spool::RowFormat> format = state.format;
  if (!spool::renders_from_text(format)) return false;

  const spool::TextItem item = spool::pick_text_item(item_json, settings.default_file, state.path_scratch);
  std::string& line = state.line;
  line.clear();

  // The hash input: the rendered row, which for "ndjson" (and any row but
  // a string under "lines") is its compact text as it stands; or the named
  // field's value, a string's text or any other value's compact text.
  uint64_t hash;
  std::optional<std::string_view> text;  // the row's bytes, once known
  if (!settings.hash_field) {
    text = spool::row_text_from_json(item.row, *format, line);
    hash = hash64(settings.hash, *text);
  } else {
    std::optional<std::string_view> field = toolkit::compact_member(item.row, state.hash_field_body);
    if (!field) {
      toolkit::report_error(ctx, spool::item_value(item_json), missing_field_message(settings));
      return true;
    }
    hash = hash64(settings.hash, toolkit::compact_is_string(*field)
                                     ? toolkit::compact_string_text(*field, state.field_scratch)
                                     : *field);
  }

  Status stored = store_row(
      state, item.path, hash,
      [&](std::string& out, std::string_view& row_text) {
        row_text = text ? *text : spool::row_text_from_json(item.row, *format, out);
        return Status::Ok();
      },
      ctx.err);
  if (!stored.ok()) toolkit::report_error(ctx, spool::item_value(item_json), stored.message());
  return true;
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
