/*
 * Hashes a file's content with the chosen algorithm and returns the digest as hex text. One read
 * loop serves both algorithms through a callback, and an open or read error is returned in place
 * of a digest.
 */
#include "hash_file.h"

#include <blake2.h>
#include <fcntl.h>
#include <xxh_x86dispatch.h>

#include <cstdint>
#include <memory>

#include "toolkit/stable_id.h"
#include "toolkit/sys.h"

namespace dirprobe {

namespace {

constexpr size_t kChunkSize = 64 * 1024;
constexpr size_t kBlake2bDigestSize = 16;

// Feeds the file to `update` chunk by chunk until its end.
template <typename Update>
toolkit::Status read_chunks(int fd, Update update) {
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunkSize]);
  for (;;) {
    auto n = toolkit::sys::read_some(fd, chunk.get(), kChunkSize);
    if (!n.ok()) return n.error();
    if (*n == 0) return toolkit::Status::Ok();
    // A read may fill only part of the chunk, so just the bytes it delivered are passed on.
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

}  // namespace

toolkit::Result<std::optional<std::string>> file_content_hash(std::string_view path, HashAlgo algo) {
  if (algo == HashAlgo::kNone) return std::optional<std::string>();
  auto opened = toolkit::sys::open_path(path, O_RDONLY | O_CLOEXEC);
  if (!opened.ok()) return opened.error();
  toolkit::sys::Fd file(*opened);

  if (algo == HashAlgo::kXxhash) {
    // XXH3 needs a specially aligned state, so the library allocates it; the deleter frees it on
    // every return path.
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                   &XXH3_freeState);
    XXH3_64bits_reset(state.get());
    toolkit::Status st = read_chunks(file.get(), [&](const uint8_t* data, size_t n) {
      XXH3_64bits_update(state.get(), data, n);
    });
    if (!st.ok()) return st.error();
    return std::optional<std::string>(hex16(XXH3_64bits_digest(state.get())));
  }

  // The digest length is a BLAKE2b parameter that changes the whole result, so this is not a
  // longer digest cut short.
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
