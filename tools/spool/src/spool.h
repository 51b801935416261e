// spool's processor: per item it picks the target file and the row, renders
// the row, lets the pool close idle files, appends the row to its pooled
// file and flushes by row count or elapsed time; and the closing step that
// flushes and closes every pooled file after the run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "row_render.h"
#include "toolkit/context.h"
#include "toolkit/pool.h"
#include "toolkit/tool_state.h"
#include "toolkit/value.h"
#include "writer_settings.h"

namespace spool {

struct ToolState {
  Settings settings;
  toolkit::Pool<toolkit::PoolEntry> pool;
  std::string row_bytes;  // reused for every rendered row
  std::string scratch;    // reused for a target path with escapes
  std::optional<RowFormat> format;  // settings.format as read once
};

// The settings of the first item and an empty pool of max_open files.
ToolState init_state(const toolkit::Value& settings);

// The process's one state, created by the first item.
toolkit::ToolStateCell<ToolState>& tool_state();

void process(toolkit::Value item, const toolkit::Value& settings, toolkit::Context& ctx);
// One item against a given state; failures become error records.
void process_item(ToolState& state, toolkit::Value item, toolkit::Context& ctx);

// The same for the item as its compact JSON text, for the formats whose
// bytes come straight from that text ("ndjson", "lines"); declines (false,
// nothing done) the others, for process.
bool process_text(std::string_view item_json, const toolkit::Value& settings, toolkit::Context& ctx);
bool process_item_text(ToolState& state, std::string_view item_json, toolkit::Context& ctx);

// Flushes and closes every pooled file; a flush that fails is reported
// straight to standard error.
void close_state(ToolState& state);
// close_state under the lock, if any item created the state.
void close_files();

}  // namespace spool
