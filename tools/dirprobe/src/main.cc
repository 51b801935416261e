// dirprobe: scans directory trees into scan records, or re-checks earlier
// scan records for removed and modified files.
#include "processor.h"
#include "toolkit/run.h"

int main(int argc, char** argv) {
  toolkit::RunConfig config;
  config.processor = &dirprobe::process;
  toolkit::run(std::move(config), argc, argv);
  return 0;
}
