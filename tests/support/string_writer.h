// A Writer that keeps everything written to it, for running processors and
// readers in-process with a Context of their own.
#pragma once

#include <string>
#include <string_view>

#include "toolkit/writer.h"

namespace test_support {

class StringWriter : public toolkit::Writer {
 public:
  toolkit::Status write(std::string_view data) override {
    text.append(data);
    return toolkit::Status::Ok();
  }
  toolkit::Status flush() override { return toolkit::Status::Ok(); }
  std::string text;
};

}  // namespace test_support
