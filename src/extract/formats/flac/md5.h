// The MD5 message digest (RFC 1321), fed in pieces: STREAMINFO carries the
// MD5 of the audio as a decoder outputs it, which for 16-bit samples is the
// interleaved little-endian bytes, exactly the WAV file's audio.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelbo::flac {

class Md5 {
 public:
  static constexpr std::size_t k_digest_bytes = 16;
  using Digest = std::array<std::byte, k_digest_bytes>;

  void update(std::span<const std::byte> bytes);
  // The digest of everything fed so far. The object is spent afterwards.
  [[nodiscard]] Digest finish();

 private:
  // MD5 works on 64-byte blocks of sixteen little-endian 32-bit words.
  static constexpr std::size_t k_block_bytes = 64;

  void process_block(const std::byte* block);

  std::array<uint32_t, 4> state_ = {0x67452301U, 0xEFCDAB89U, 0x98BADCFEU, 0x10325476U};
  std::array<std::byte, k_block_bytes> pending_{};
  std::size_t pending_bytes_ = 0;
  uint64_t total_bytes_ = 0;
};

}  // namespace kelbo::flac
