// ingest: reads the file named by each input item into row records and a
// file summary.
#include <utility>

#include "process.h"
#include "toolkit/run.h"

int main(int argc, char** argv) {
  toolkit::RunConfig config;
  config.processor = &ingest::process;
  toolkit::run(std::move(config), argc, argv);
  return 0;
}
