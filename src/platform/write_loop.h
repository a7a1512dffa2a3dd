// The loop every complete write shares (private to the platform layer):
// retry what a signal interrupted and what was written only in part.
#pragma once

#include <cerrno>
#include <cstddef>
#include <span>
#include <system_error>

#include "extract/base/status.h"
#include "extract/base/stop_token.h"
#include "platform/system_error.h"

namespace kelbo::platform {

// Writes all of `bytes` through `put(rest, written_bytes, put_bytes)`, which
// writes some of `rest` (the bytes from `written_bytes` on) and says how
// many, or returns the system's reason. Gives up (interrupted) when `stop`
// asks, looked at before each call; an interrupted call is tried again; a
// call that moves nothing means the file is full.
template <typename Put>
Status write_fully(std::span<const std::byte> bytes, StopToken stop, Put&& put) {
  std::size_t written_bytes = 0;
  while (written_bytes < bytes.size()) {
    if (stop.stop_requested()) {
      return Status::interrupted();
    }
    std::size_t put_bytes = 0;
    const std::error_code error = put(bytes.subspan(written_bytes), written_bytes, put_bytes);
    if (error == std::errc::interrupted) {
      continue;
    }
    if (error) {
      return Status::write_error(error);
    }
    if (put_bytes == 0) {
      return Status::write_error(errno_error(ENOSPC));
    }
    written_bytes += put_bytes;
  }
  return {};
}

}  // namespace kelbo::platform
