/*
 * Takes one item through its run: the settings are decoded first, then the item goes either to
 * check_diff, whose outcome becomes a record, an error or nothing, or to scan, which emits its
 * records itself. A failure is reported against the item and ends its processing.
 */
#include "processor.h"

#include "diff.h"
#include "scan.h"
#include "settings.h"
#include "toolkit/envelope.h"

namespace dirprobe {

void process(toolkit::Value item, const toolkit::Value& settings, toolkit::Context& ctx) {
  auto decoded = read_settings(settings);
  if (!decoded.ok()) {
    toolkit::report_error(ctx, item, "bad settings: " + decoded.error().message());
    return;
  }
  const Settings& s = *decoded;
  if (s.mode == Mode::kDiff) {
    DiffOutcome outcome = check_diff(item, s);
    switch (outcome.kind) {
      case DiffOutcome::kUnchanged: break;
      case DiffOutcome::kRemoved:
      case DiffOutcome::kModified: toolkit::emit(ctx, std::move(outcome.record)); break;
      case DiffOutcome::kError: toolkit::report_error(ctx, item, outcome.message); break;
    }
    return;
  }
  const toolkit::Value* path = item.get("path");
  if (!path || !path->is_string()) {
    toolkit::report_error(ctx, item, "missing v.path");
    return;
  }
  Passthrough passthrough;
  if (s.passthrough_input) passthrough = collect_passthrough(item.as_object());
  // An error here means the walk never began; failures of single entries go out through ctx
  // instead.
  if (auto error = scan(path->as_string(), s, passthrough, ctx)) {
    toolkit::report_error(ctx, item, "scan: " + error->display());
  }
}

}  // namespace dirprobe
