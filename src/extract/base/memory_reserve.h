// Memory held back for the codec libraries, which cannot be trusted with a
// failed allocation: libvorbis writes through the null pointer it got,
// libopusenc asserts, or frees what it never allocated. A sink takes the
// reserve before it first calls its library and gives it back for the length
// of each call, so that what the library allocates then is there for it;
// after the call it takes the reserve again. Where it cannot (the library's
// needs and everything else the process allocated meanwhile left too little),
// the track has run out of memory, and the library is not called again.
//
// The reserve is only allocated, never written: it costs no resident memory.
#pragma once

#include <cstddef>

#include "extract/base/status.h"

namespace kelbo {

class MemoryReserve {
 public:
  // Takes `bytes` at once; held() says whether that worked.
  explicit MemoryReserve(std::size_t bytes);
  ~MemoryReserve();
  MemoryReserve(const MemoryReserve&) = delete;
  MemoryReserve& operator=(const MemoryReserve&) = delete;

  [[nodiscard]] bool held() const { return block_ != nullptr; }

  // Runs `call` (which returns a Status) with the reserve given back, and
  // takes it again. Without the reserve, `call` is not run: out of memory.
  // Taking it again fails as out of memory, unless `call` failed first.
  template <typename Call>
  Status lend(Call&& call) {
    if (!held()) {
      return Status::no_memory();
    }
    release();
    const Status status = call();
    take();
    return status.ok() && !held() ? Status::no_memory() : status;
  }

 private:
  void take();
  void release();

  std::size_t bytes_;
  void* block_ = nullptr;
};

// What a sink holds for its library: over three times the most it
// allocates in one call, which is setting up a libopusenc encoder (1.1 MiB in
// 20 allocations; setting up a Vorbis encoder is about 1,000 allocations of
// 0.35 MiB in all, and encoding then adds a few KiB).
inline constexpr std::size_t k_codec_reserve_bytes = std::size_t{4} << 20U;

}  // namespace kelbo
