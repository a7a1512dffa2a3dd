// Systems other than Linux: none of its fast paths, so the callers take
// their portable ones.
#include "platform/linux_only.h"

namespace kelbo::platform::linux_only {
namespace {

std::error_code not_supported() { return std::make_error_code(std::errc::not_supported); }

}  // namespace

std::error_code open_unnamed(const Directory& /*directory*/, os::NewFile /*kind*/,
                             FileHandle& /*file*/) {
  return not_supported();
}

std::error_code link_unnamed(int /*descriptor*/, const Directory& /*directory*/,
                             const std::filesystem::path& /*name*/) {
  return not_supported();
}

std::error_code rename_no_replace(const Directory& /*directory*/,
                                  const std::filesystem::path& /*from*/,
                                  const std::filesystem::path& /*to*/) {
  return not_supported();
}

std::error_code reserve_space(int /*descriptor*/, int64_t /*bytes*/) { return {}; }

bool holds_open_file_links(const Directory& /*directory*/) { return false; }

void close_pipe(RangeCopier::Pipe& pipe) { pipe = {}; }

Splice copy_spliced(RangeCopier::Pipe& /*pipe*/, int /*source*/, int64_t /*from_byte*/,
                    int64_t /*to_byte*/, int /*destination*/, StopToken /*stop*/,
                    Status& /*status*/, int64_t& /*copied_bytes*/) {
  return Splice::refused;
}

int affinity_cores() { return 0; }

void fit_allocator_to_memory_limit() {}

}  // namespace kelbo::platform::linux_only
