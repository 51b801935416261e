// sumspool's processor and closing step. Each item's row is hashed (whole
// rendered row, or one field) and appended to its target file only when that
// file holds no row with the same hash yet; the hash goes to the file's set
// and hash index. At the end, one statistics line and every file closed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hashed_file.h"
#include "row_render.h"
#include "settings.h"
#include "toolkit/context.h"
#include "toolkit/pool.h"
#include "toolkit/status.h"
#include "toolkit/tool_state.h"
#include "toolkit/value.h"

namespace sumspool {

struct ToolState {
  Settings settings;
  HashedFileOptions open_options;
  toolkit::Pool<HashedFile> pool;
  std::string line;           // the rendered row, reused from item to item
  std::string path_scratch;   // a target path decoded from compact text
  std::string field_scratch;  // the hash input of a hash_field value
  // hash_field as its key stands in compact text (escapes and all).
  std::string hash_field_body;
  std::optional<spool::RowFormat> format;  // settings.format as read once
};

// Reads the settings and creates the pool; once per process.
ToolState init_state(const toolkit::Value& settings);

// The process-wide state, created by the first processor call.
toolkit::ToolStateCell<ToolState>& tool_state();

// Appends the row's bytes in the content file without the line end; on
// failure `out` is unchanged and the message is the reason.
toolkit::Status render_row(const toolkit::Value& row, const Settings& settings, std::string& out);

// The processor: creates the state on the first call, then handles the item
// under the state's lock.
void process(toolkit::Value item, const toolkit::Value& settings, toolkit::Context& ctx);
// One item against a given state; failures become error records.
void process_item(ToolState& state, const toolkit::Value& item, toolkit::Context& ctx);

// The same for the item as its compact JSON text, for the formats whose
// bytes come straight from that text ("ndjson", "lines"); declines (false,
// nothing done) the others, for process.
bool process_text(std::string_view item_json, const toolkit::Value& settings, toolkit::Context& ctx);
bool process_item_text(ToolState& state, std::string_view item_json, toolkit::Context& ctx);

// The closing step: the statistics line straight to standard error, then
// every pooled file flushed, its index forced to disk, and closed; a flush
// that fails is reported after the statistics line.
void close_state(ToolState& state);
// main's closing step: close_state under the lock, if any item made a state.
void shut_down();

}  // namespace sumspool
