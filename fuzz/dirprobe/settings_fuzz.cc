// Feeds arbitrary bytes to the settings decoder and the glob compiler:
// neither may crash, hang or leak, whatever the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "glob.h"
#include "settings.h"
#include "toolkit/json.h"
#include "toolkit/utf8.h"

namespace {

void compile_and_match(std::string_view pattern, std::string_view text) {
  auto glob = dirprobe::Glob::compile(pattern);
  if (!glob.ok()) {
    (void)glob.error().message();
    return;
  }
  (void)glob->matches(text);
  (void)glob->matches(pattern);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string text = toolkit::utf8_lossy(input);
  auto value = toolkit::parse_json(input);
  if (!value.ok()) {
    compile_and_match(input, text);
    return 0;
  }
  auto settings = dirprobe::read_settings(*value);
  if (!settings.ok()) return 0;
  for (const auto* list : {&settings->include, &settings->exclude}) {
    for (const std::string& pattern : *list) compile_and_match(pattern, text);
  }
  return 0;
}
