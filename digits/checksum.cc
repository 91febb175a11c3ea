/*
 * Computes SHA-256 through OpenSSL EVP contexts, either of a string or of a file read in 8 MiB
 * chunks with an optional callback per chunk. It also computes a fast 64-bit checksum. That
 * checksum cuts the bytes into 1 MiB blocks, hashes the blocks on several threads, and folds the
 * block hashes in block order into a value seeded from the total length. Checksum64Stream repeats
 * that fold across pieces, carrying a partial block between Add calls so that block boundaries
 * match those of one Checksum64 call. Its Finish hashes the last partial block as the tail.
 */
#include "digits/checksum.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace pl::digits {

namespace {

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

// Returns a context ready for SHA-256 updates, or null when allocation or initialisation fails.
Ctx NewCtx() {
  Ctx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return nullptr;
  return ctx;
}

// Writes each digest byte as two lower-case hex digits, high nibble first: byte 0x3a becomes "3a",
// so a 32-byte SHA-256 gives the 64 characters ReadManifest expects.
std::string Finish(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  Ctx ctx = NewCtx();
  EVP_DigestUpdate(ctx.get(), data.data(), data.size());
  return Finish(ctx.get());
}

std::optional<std::string> Sha256File(
    const std::filesystem::path& path,
    const std::function<void(std::string_view, std::uint64_t)>& inspect) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Ctx ctx = NewCtx();
  // One buffer is reused for every read, so the view passed to inspect is valid only during that
  // call.
  std::vector<char> buf(std::size_t{8} << 20);
  std::uint64_t offset = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A read interrupted by a signal is retried, not treated as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    // The offset is the file position of the chunk's first byte: full 8 MiB chunks give 0,
    // 8388608, 16777216, and so on.
    if (inspect) inspect(std::string_view(buf.data(), static_cast<std::size_t>(n)), offset);
    offset += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return Finish(ctx.get());
}

// The 64-bit checksum.

namespace {

// Block boundaries fall at fixed multiples of this size, whatever the thread count or piece sizes,
// which keeps the checksum the same for every split.
constexpr std::size_t kBlock = 1 << 20;

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Two lanes each take 8 bytes of every 16-byte step. Leftover bytes go into lane a one at a time,
// so a 20-byte block takes one step and then 4 single bytes. The length n is mixed into the
// result.
std::uint64_t HashBlock(const char* p, std::size_t n) {
  std::uint64_t a = 0x9e3779b97f4a7c15ULL, b = 0x632be59bd9b4e019ULL;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    std::uint64_t x, y;
    std::memcpy(&x, p + i, 8);
    std::memcpy(&y, p + i + 8, 8);
    a = (a ^ x) * 0x100000001b3ULL;
    b = (b ^ y) * 0x100000001b3ULL;
    a = (a << 29) | (a >> 35);
    b = (b << 31) | (b >> 33);
  }
  for (; i < n; ++i) a = (a ^ static_cast<unsigned char>(p[i])) * 0x100000001b3ULL;
  return Mix(a ^ Mix(b) ^ n);
}

// The hashes of the whole blocks of `bytes` (and of its tail when `tail`),
// on `threads` threads.
std::vector<std::uint64_t> BlockHashes(std::string_view bytes, int threads, bool tail) {
  threads = std::max(1, threads);
  // With tail, a final partial block counts: 2.5 MiB gives 3 blocks, and 2 without tail.
  const std::size_t blocks = tail ? (bytes.size() + kBlock - 1) / kBlock : bytes.size() / kBlock;
  std::vector<std::uint64_t> h(blocks);
  if (blocks <= 1) threads = 1;
  std::vector<std::thread> pool;
  auto work = [&](int t) {
    // Thread t hashes blocks t, t+threads, and so on. It writes only its own slots of h, so no
    // lock is needed, and the order of h does not depend on the thread count.
    for (std::size_t b = static_cast<std::size_t>(t); b < blocks; b += static_cast<std::size_t>(threads)) {
      std::size_t from = b * kBlock;
      h[b] = HashBlock(bytes.data() + from, std::min(kBlock, bytes.size() - from));
    }
  };
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  // The calling thread takes share 0 itself.
  work(0);
  for (auto& th : pool) th.join();
  return h;
}

constexpr std::uint64_t kFoldAdd = 0x9e3779b97f4a7c15ULL;

}  // namespace

std::uint64_t Checksum64(std::string_view bytes, int threads) {
  // Seeding from the length means empty input returns Mix(0), with nothing folded.
  std::uint64_t all = Mix(bytes.size());
  for (std::uint64_t x : BlockHashes(bytes, threads, true)) all = Mix(all ^ x) + kFoldAdd;
  return all;
}

std::string Checksum64Hex(std::uint64_t checksum) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i, checksum >>= 4) hex[static_cast<std::size_t>(i)] = kHex[checksum & 15];
  return hex;
}

// Seeds from total exactly as Checksum64 seeds from bytes.size(), so the total must be known
// before the first piece.
Checksum64Stream::Checksum64Stream(std::uint64_t total) : total_(total), all_(Mix(total)) {}

void Checksum64Stream::Fold(std::uint64_t block_hash) { all_ = Mix(all_ ^ block_hash) + kFoldAdd; }

void Checksum64Stream::Add(std::string_view piece, int threads) {
  added_ += piece.size();
  // Completing the carried block first keeps boundaries aligned. For example, with 300 KiB carried
  // and a 2 MiB piece, 724 KiB completes that block, one whole block follows, and 300 KiB is
  // carried on.
  if (!carry_.empty()) {
    const std::size_t take = std::min(piece.size(), kBlock - carry_.size());
    carry_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    // A piece too short to complete the block is held entirely in the carry.
    if (carry_.size() < kBlock) return;
    Fold(HashBlock(carry_.data(), carry_.size()));
    carry_.clear();
  }
  for (std::uint64_t x : BlockHashes(piece, threads, false)) Fold(x);
  // The remainder is copied because the piece's memory need not outlive this call.
  carry_.assign(piece.substr(piece.size() / kBlock * kBlock));
}

std::uint64_t Checksum64Stream::Finish() {
  // The last partial block is hashed as Checksum64 hashes its tail. A byte count different from
  // total yields 0 instead.
  if (!carry_.empty()) Fold(HashBlock(carry_.data(), carry_.size()));
  carry_.clear();
  return added_ == total_ ? all_ : 0;
}

}  // namespace pl::digits
