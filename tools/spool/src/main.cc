// spool: writes the row of each input item into its target file.
#include "spool.h"
#include "toolkit/run.h"

int main(int argc, char** argv) {
  toolkit::RunConfig config;
  config.processor = &spool::process;
  config.text_processor = &spool::process_text;
  toolkit::run(std::move(config), argc, argv);
  spool::close_files();
  return 0;
}
