// The content hash a scan record carries: XXH3-64 (seed 0) as 16 hex
// digits or BLAKE2b with a 16-byte digest as 32, lowercase, computed in
// one pass of 64 KiB reads in constant memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings.h"
#include "toolkit/status.h"

namespace dirprobe {

// No text for HashAlgo::kNone (the path is then not even opened); the OS
// error of the open or of a read otherwise, and "not a regular file" for
// a FIFO, device or socket, which is opened without waiting and not read.
toolkit::Result<std::optional<std::string>> file_content_hash(std::string_view path, HashAlgo algo);
// The same for `name` relative to the directory handle `dirfd`.
toolkit::Result<std::optional<std::string>> file_content_hash_at(int dirfd, const char* name,
                                                                 HashAlgo algo);

}  // namespace dirprobe
