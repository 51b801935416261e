// ingest's processor: takes the file path from each input item, reads the
// settings anew, opens the file and lets the reader of the format read it.
#pragma once

#include "toolkit/context.h"
#include "toolkit/value.h"

namespace ingest {

void process(toolkit::Value input, const toolkit::Value& settings, toolkit::Context& ctx);

}  // namespace ingest
