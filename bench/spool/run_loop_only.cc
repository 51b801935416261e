// The run loop with a processor that does nothing: what every item costs
// before spool's own work (read, parse, input record).
#include "toolkit/run.h"

namespace {
void ignore(toolkit::Value, const toolkit::Value&, toolkit::Context&) {}
}  // namespace

int main(int argc, char** argv) {
  toolkit::RunConfig config;
  config.processor = &ignore;
  toolkit::run(std::move(config), argc, argv);
  return 0;
}
