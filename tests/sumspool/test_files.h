// File helpers for sumspool's tests: a scratch directory removed at the end
// of each test, whole-file reads and writes, and the bytes of index files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "row_hash.h"

namespace sumspool_test {

// A fresh directory under the system's temporary directory.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sumspool-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path(const std::string& name) const { return path_ + "/" + name; }
  const std::string& root() const { return path_; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string le64(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

inline uint64_t le64_at(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// A version-1 index whose header says `bytes` and the number of `lines`,
// followed by the hash of each line.
inline std::string index_bytes(sumspool::IndexAlgo algo, uint64_t bytes, const std::vector<std::string>& lines) {
  std::string out = std::string("KWBX\x01") + static_cast<char>(algo) + le64(lines.size()) + le64(bytes);
  for (const auto& line : lines) out += le64(sumspool::hash64(algo, line));
  return out;
}

// The index in step with content made of `lines`, each ended by LF.
inline std::string in_step_index(const std::vector<std::string>& lines,
                                 sumspool::IndexAlgo algo = sumspool::IndexAlgo::kXxh3) {
  uint64_t size = 0;
  for (const auto& line : lines) size += line.size() + 1;
  return index_bytes(algo, size, lines);
}

}  // namespace sumspool_test
