// In-memory stand-ins for the archive and an output file, for tests of the
// rendering and the sinks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "extract/plan/track_table.h"
#include "extract/sink/sink.h"

namespace kelbo::test {

// An archive of `archive_bytes` bytes whose every frame encodes its own
// position (see demo::fill_position_frames), synthesised on each read.
class PositionArchive final : public ArchiveSource {
 public:
  explicit PositionArchive(int64_t archive_bytes = k_archive_bytes)
      : archive_bytes_(archive_bytes) {}
  Status read_at(int64_t byte_offset, std::span<std::byte> buffer,
                 std::size_t& bytes_read) override;

 private:
  int64_t archive_bytes_;
};

// A seekable output held in memory.
class MemoryOutput final : public SeekableOutput {
 public:
  Status append(std::span<const std::byte> more) override;
  Status overwrite(int64_t byte_offset, std::span<const std::byte> data) override;
  Status read_back(int64_t byte_offset, std::span<std::byte> buffer) override;

  std::vector<std::byte> bytes;
  // When set, an append that would take the output past this many bytes fails (ENOSPC).
  int64_t byte_limit = -1;
};

}  // namespace kelbo::test
