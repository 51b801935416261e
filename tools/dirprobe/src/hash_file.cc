#include "hash_file.h"

#include <blake2.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <xxh_x86dispatch.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "path_at.h"
#include "toolkit/stable_id.h"
#include "toolkit/sys.h"

namespace dirprobe {

namespace {

constexpr size_t kChunkSize = 64 * 1024;
constexpr size_t kBlake2bDigestSize = 16;

// Feeds the file to `update` chunk by chunk until its end. The file was
// opened not to wait, which local file systems ignore for a regular file;
// one that honours it answers EAGAIN, and the reads then wait as usual.
template <typename Update>
toolkit::Status read_chunks(int fd, Update update) {
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunkSize]);
  bool waiting = false;
  for (;;) {
    auto n = toolkit::sys::read_some(fd, chunk.get(), kChunkSize);
    if (!n.ok()) {
      if (n.error().os_code() != EAGAIN || waiting) return n.error();
      // No other status flag was set at the open.
      if (toolkit::sys::env().fcntl(fd, F_SETFL, 0) != 0) return toolkit::Error::from_errno(errno);
      waiting = true;
      continue;
    }
    if (*n == 0) return toolkit::Status::Ok();
    update(chunk.get(), *n);
  }
}

// Fills from the last digit backwards, four bits a turn, which keeps leading zeros: 0x1f gives
// "000000000000001f".
std::string hex16(uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kDigits[v & 0xF];
  return out;
}

// Opens without waiting, since an ordinary open of a FIFO waits for a
// writer, and keeps only what can be read to an end: a regular file, or a
// directory, whose first read fails with the system's own error.
toolkit::Result<toolkit::sys::Fd> open_for_hashing(int dirfd, const char* name) {
  toolkit::sys::Env& env = toolkit::sys::env();
  int fd;
  while ((fd = env.openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0)) < 0) {
    if (errno != EINTR) return toolkit::Error::from_errno(errno);
  }
  toolkit::sys::Fd file(fd);
  struct stat st;
  if (env.fstat(fd, &st) != 0) return toolkit::Error::from_errno(errno);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return toolkit::Error("not a regular file");
  return file;
}

}  // namespace

toolkit::Result<std::optional<std::string>> file_content_hash(std::string_view path, HashAlgo algo) {
  if (algo == HashAlgo::kNone) return std::optional<std::string>();
  if (toolkit::sys::has_nul(path)) return toolkit::Error::nul_in_path();
  const std::string whole(path);
  auto at = PathAt::resolve(whole);
  if (!at.ok()) return at.error();
  return file_content_hash_at(at->dirfd(), at->name(), algo);
}

toolkit::Result<std::optional<std::string>> file_content_hash_at(int dirfd, const char* name,
                                                                 HashAlgo algo) {
  if (algo == HashAlgo::kNone) return std::optional<std::string>();
  auto opened = open_for_hashing(dirfd, name);
  if (!opened.ok()) return opened.error();
  toolkit::sys::Fd file = std::move(*opened);

  if (algo == HashAlgo::kXxhash) {
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                   &XXH3_freeState);
    XXH3_64bits_reset(state.get());
    toolkit::Status st = read_chunks(file.get(), [&](const uint8_t* data, size_t n) {
      XXH3_64bits_update(state.get(), data, n);
    });
    if (!st.ok()) return st.error();
    return std::optional<std::string>(hex16(XXH3_64bits_digest(state.get())));
  }

  blake2b_state state;
  blake2b_init(&state, kBlake2bDigestSize);
  toolkit::Status st = read_chunks(file.get(), [&](const uint8_t* data, size_t n) {
    blake2b_update(&state, data, n);
  });
  if (!st.ok()) return st.error();
  uint8_t digest[kBlake2bDigestSize];
  blake2b_final(&state, digest, sizeof digest);
  return std::optional<std::string>(toolkit::to_hex(digest, sizeof digest));
}

}  // namespace dirprobe
