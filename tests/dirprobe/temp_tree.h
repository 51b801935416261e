// A scratch directory tree that a test builds entry by entry and that is
// removed when the test ends, and a helper to name its root briefly.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace dirprobe::testing {

// `text` with every occurrence of `root` written R, for short expectations.
inline std::string replace_root(const std::string& text, const std::string& root) {
  if (root.empty()) return text;
  std::string out;
  size_t pos = 0;
  for (size_t at; (at = text.find(root, pos)) != std::string::npos; pos = at + root.size()) {
    out.append(text, pos, at - pos);
    out += 'R';
  }
  out.append(text, pos);
  return out;
}

class TempTree {
 public:
  TempTree() {
    std::string templ = (std::filesystem::temp_directory_path() / "dirprobe-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
  }
  ~TempTree() {
    std::error_code ec;
    // Restore permissions a test took away so that removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
    }
    chmod(root_.c_str(), 0755);
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  std::string dir(const std::string& rel) {
    std::filesystem::create_directories(path(rel));
    return path(rel);
  }
  std::string file(const std::string& rel, const std::string& content = "") {
    std::ofstream out(path(rel), std::ios::binary);
    out << content;
    return path(rel);
  }
  std::string link(const std::string& rel, const std::string& target) {
    if (symlink(target.c_str(), path(rel).c_str()) != 0) throw std::runtime_error("symlink failed");
    return path(rel);
  }
  std::string fifo(const std::string& rel) {
    if (mkfifo(path(rel).c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
    return path(rel);
  }
  // Sets the modification time (seconds and nanoseconds since the epoch).
  void set_mtime(const std::string& rel, int64_t sec, long nsec) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(sec);
    times[1].tv_nsec = nsec;
    if (utimensat(AT_FDCWD, path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      throw std::runtime_error("utimensat failed");
  }

 private:
  std::string root_;
};

}  // namespace dirprobe::testing
