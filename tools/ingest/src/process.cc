/*
 * Turns one input item into one reader's run: it checks the path, reads the settings, opens the
 * file, and hands the descriptor and a RowEmitter to the reader the format selects. A missing
 * path, bad settings or a failed open is reported with the input item and ends the call before a
 * row is sent.
 */
#include "process.h"

#include <fcntl.h>

#include <optional>
#include <string>

#include "csv_rows.h"
#include "line_readers.h"
#include "row_output.h"
#include "settings.h"
#include "toolkit/envelope.h"
#include "toolkit/sys.h"

namespace ingest {

using toolkit::Map;
using toolkit::Value;

void process(Value input, const Value& settings, toolkit::Context& ctx) {
  const Value* path_value = input.get("path");
  if (path_value == nullptr || !path_value->is_string()) {
    toolkit::report_error(ctx, input, "missing 'path' in input");
    return;
  }
  const std::string path(path_value->as_string());

  auto read = read_settings(settings);
  if (!read.ok()) {
    toolkit::report_error(ctx, input, read.error().message());
    return;
  }
  const Settings& s = read.value();
  std::optional<Map> passthrough;
  if (s.passthrough_input) passthrough = collect_passthrough(input.as_object());

  // Non-blocking only for the open, so that a FIFO without a writer reads
  // as an empty file instead of holding the run forever.
  auto opened = toolkit::sys::open_path(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (!opened.ok()) {
    toolkit::report_error(ctx, input, "cannot open " + path + ": " + opened.error().message());
    return;
  }
  toolkit::sys::Fd file(*opened);
  (void)toolkit::sys::set_blocking(file.get());

  // The emitter copies the passthrough fields into its own record; null means there are none.
  RowEmitter rows(path, passthrough ? &*passthrough : nullptr, ctx);
  if (s.format == "ndjson") {
    read_ndjson(std::move(file), s, rows);
  } else if (s.format == "lines") {
    read_lines(std::move(file), s, rows);
  } else if (s.format == "csv") {
    read_csv(std::move(file), s, rows);
  } else {
    // The format is judged only after the open, so an unknown format on a file that cannot be
    // opened is reported as the open error.
    file.reset();
    toolkit::report_error(ctx, input, "unknown format '" + s.format + "'");
  }
}

}  // namespace ingest
