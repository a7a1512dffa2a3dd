#include "extract/base/byte_range.h"
#include "platform/file.h"
#include "platform/linux_only.h"

namespace kelbo::platform {
namespace {

// The portable copy: positioned reads into `scratch`, complete writes.
Status copy_through_buffer(int source, int64_t from_byte, int64_t to_byte, int destination,
                           std::span<std::byte> scratch, StopToken stop, int64_t& copied_bytes) {
  if (scratch.empty()) {
    return Status::read_error(std::make_error_code(std::errc::invalid_argument));
  }
  return for_each_piece(from_byte, to_byte, scratch.size(),
                        [&](int64_t byte_offset, std::size_t wanted_bytes, bool& source_ended) {
                          std::size_t read_bytes = 0;
                          Status status =
                              read_at(source, byte_offset, scratch.first(wanted_bytes), read_bytes);
                          if (status.ok()) {
                            status = write_all(destination, scratch.first(read_bytes), stop);
                          }
                          if (status.ok()) {
                            copied_bytes += static_cast<int64_t>(read_bytes);
                            source_ended = read_bytes < wanted_bytes;
                          }
                          return status;
                        });
}

}  // namespace

RangeCopier::RangeCopier(FastPath fast_path, StopToken stop) : fast_path_(fast_path), stop_(stop) {}

RangeCopier::~RangeCopier() { linux_only::close_pipe(pipe_); }

Status RangeCopier::copy(int source, int64_t from_byte, int64_t to_byte, int destination,
                         std::span<std::byte> scratch, int64_t& copied_bytes) {
  copied_bytes = 0;
  used_fast_path_ = false;
  if (from_byte < 0) {
    return Status::read_error(std::make_error_code(std::errc::invalid_argument));
  }
  if (to_byte <= from_byte) {
    return {};
  }
  if (fast_path_ == FastPath::allowed) {
    Status status;
    switch (linux_only::copy_spliced(pipe_, source, from_byte, to_byte, destination, stop_, status,
                                     copied_bytes)) {
      case linux_only::Splice::done:
        used_fast_path_ = true;
        return status;
      case linux_only::Splice::refused:
        fast_path_ = FastPath::avoided;  // these files will not change their kind
        break;
      case linux_only::Splice::unavailable:
        break;
    }
  }
  return copy_through_buffer(source, from_byte, to_byte, destination, scratch, stop_, copied_bytes);
}

}  // namespace kelbo::platform
