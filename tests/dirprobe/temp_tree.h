// A scratch directory tree that a test builds entry by entry and that is
// removed when the test ends, and a helper to name its root briefly.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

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

// Removes `name` below the directory handle `parent` with all it holds,
// through handles so that no path grows long however deep the tree is;
// gives back the rights on directories that a test took away.
inline void remove_tree_at(int parent, const char* name) {
  struct stat st;
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(parent, name, 0);
    return;
  }
  fchmodat(parent, name, 0755, 0);
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr) {
    std::vector<std::string> names;
    while (const struct dirent* e = readdir(dir)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
    }
    for (const std::string& n : names) remove_tree_at(dirfd(dir), n.c_str());
    closedir(dir);
  } else if (fd >= 0) {
    close(fd);
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

class TempTree {
 public:
  TempTree() {
    std::string templ = (std::filesystem::temp_directory_path() / "dirprobe-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
  }
  ~TempTree() { remove_tree_at(AT_FDCWD, root_.c_str()); }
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
