// dirprobe's one processor: decodes the settings for the item, then walks
// the tree below the item's "path" (full mode) or re-checks the scan
// record the item holds (diff mode).
#pragma once

#include "toolkit/context.h"
#include "toolkit/value.h"

namespace dirprobe {

void process(toolkit::Value item, const toolkit::Value& settings, toolkit::Context& ctx);

}  // namespace dirprobe
