// A Writer that keeps everything written to it, for running the readers
// in-process with a Context of their own.
#pragma once

#include <string>
#include <string_view>

#include "toolkit/writer.h"

namespace ingest_test {

class StringWriter : public toolkit::Writer {
 public:
  toolkit::Status write(std::string_view data) override {
    text.append(data);
    return toolkit::Status::Ok();
  }
  toolkit::Status flush() override { return toolkit::Status::Ok(); }
  std::string text;
};

}  // namespace ingest_test
