// sumspool: writes each item's row to its target file unless that file
// already holds a row with the same 64-bit hash; keeps a hash index beside
// every output file so that the check survives restarts.
#include "processor.h"
#include "toolkit/run.h"

int main(int argc, char** argv) {
  toolkit::RunConfig config;
  config.processor = &sumspool::process;
  config.text_processor = &sumspool::process_text;
  toolkit::run(std::move(config), argc, argv);
  sumspool::shut_down();
  return 0;
}
