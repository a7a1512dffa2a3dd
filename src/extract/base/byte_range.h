// Walking a range of bytes in pieces: the one loop behind every copy that
// goes through a buffer of limited size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "extract/base/status.h"

namespace kelbo {

// Calls `piece(byte_offset, byte_count)` for consecutive pieces of
// [from_byte, to_byte), each at most `most_bytes` long, in order, and stops
// at the first that does not return an ok Status, returning it. A piece may
// end the walk early without failing by setting `*stop_early` (for example
// where a source ends); it is then the last piece.
template <typename Piece>
Status for_each_piece(int64_t from_byte, int64_t to_byte, std::size_t most_bytes, Piece&& piece) {
  for (int64_t byte_offset = from_byte; byte_offset < to_byte;) {
    const auto piece_bytes = static_cast<std::size_t>(
        std::min<int64_t>(static_cast<int64_t>(most_bytes), to_byte - byte_offset));
    bool stop_early = false;
    if (Status status = piece(byte_offset, piece_bytes, stop_early); !status.ok()) {
      return status;
    }
    if (stop_early) {
      break;
    }
    byte_offset += static_cast<int64_t>(piece_bytes);
  }
  return {};
}

}  // namespace kelbo
