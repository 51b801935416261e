// The floor under ingest's speed: the least a tool that sends two lines per
// row (a trace record and an envelope) can cost, one write call each.
//   ingest_write_floor ROWS   (writes to standard output and standard error)
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 500000;
  const std::string out(99, 'o');
  const std::string err(99, 'e');
  const std::string out_line = out + "\n", err_line = err + "\n";
  for (long i = 0; i < rows; ++i) {
    if (write(2, err_line.data(), err_line.size()) < 0) return 1;
    if (write(1, out_line.data(), out_line.size()) < 0) return 1;
  }
  return 0;
}
