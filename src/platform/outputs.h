// The outputs behind the rendering's interfaces: an open descriptor that is
// only appended to (standard output, a pipe), a file that can also be read
// back and overwritten, and a stream spooled through a scratch file for the
// formats that must revisit their first bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "extract/sink/sink.h"
#include "platform/archive_file.h"
#include "platform/file.h"

namespace kelbo::platform {

// Appends to an open descriptor it does not own. Ranges of `splice_from`,
// the archive it is built with (if any), move through `copier` (splice(2)
// where the system allows); any other archive is read through the scratch
// buffer. Writing gives up when the copier's stop token asks, even when it
// is blocked (see write_all).
class DescriptorOutput final : public ByteOutput {
 public:
  DescriptorOutput(int descriptor, RangeCopier& copier, const ArchiveFile* splice_from)
      : descriptor_(descriptor), copier_(copier), splice_from_(splice_from) {}

  Status append(std::span<const std::byte> bytes) override;
  CopyResult append_from_archive(ArchiveSource& archive, int64_t from_byte, int64_t to_byte,
                                 std::span<std::byte> scratch) override;

  // The bytes known to have been appended so far (after a failure the
  // descriptor may hold a few more).
  [[nodiscard]] int64_t sent_bytes() const { return sent_bytes_; }

 private:
  int descriptor_;
  RangeCopier& copier_;
  const ArchiveFile* splice_from_;
  int64_t sent_bytes_ = 0;
};

// A regular file open for reading and writing, appended to at its position.
class FileOutput final : public SeekableOutput {
 public:
  FileOutput(int descriptor, RangeCopier& copier, const ArchiveFile* splice_from)
      : descriptor_(descriptor), appender_(descriptor, copier, splice_from) {}

  Status append(std::span<const std::byte> bytes) override { return appender_.append(bytes); }
  CopyResult append_from_archive(ArchiveSource& archive, int64_t from_byte, int64_t to_byte,
                                 std::span<std::byte> scratch) override {
    return appender_.append_from_archive(archive, from_byte, to_byte, scratch);
  }
  Status overwrite(int64_t byte_offset, std::span<const std::byte> bytes) override;
  Status read_back(int64_t byte_offset, std::span<std::byte> buffer) override;

 private:
  int descriptor_;
  DescriptorOutput appender_;
};

// A stream whose format must revisit its first bytes: the bytes go into a
// private scratch file in the temporary directory, and send_to() copies
// the complete file to the stream, so the stream equals the file a named
// output would get byte for byte.
class SpooledOutput final : public SeekableOutput {
 public:
  SpooledOutput(RangeCopier& copier, const ArchiveFile* splice_from)
      : copier_(copier), splice_from_(splice_from) {}

  // Creates the scratch file in the temporary directory (a create Status
  // on failure).
  Status open();
  // The directory the scratch file is (or was to be) made in: the one the
  // temporary_directory_variables name, or the system's temporary directory. Known once open() was
  // called.
  [[nodiscard]] const std::filesystem::path& directory() const { return directory_; }
  // Appends everything spooled to `destination`; `sent_bytes` is the bytes
  // known to have reached it.
  Status send_to(int destination, std::span<std::byte> scratch, int64_t& sent_bytes);

  Status append(std::span<const std::byte> bytes) override { return file().append(bytes); }
  CopyResult append_from_archive(ArchiveSource& archive, int64_t from_byte, int64_t to_byte,
                                 std::span<std::byte> scratch) override {
    return file().append_from_archive(archive, from_byte, to_byte, scratch);
  }
  Status overwrite(int64_t byte_offset, std::span<const std::byte> bytes) override {
    return file().overwrite(byte_offset, bytes);
  }
  Status read_back(int64_t byte_offset, std::span<std::byte> buffer) override {
    return file().read_back(byte_offset, buffer);
  }

 private:
  FileOutput& file() { return *output_; }

  RangeCopier& copier_;
  const ArchiveFile* splice_from_;
  std::filesystem::path directory_;
  FileHandle scratch_file_;
  std::optional<FileOutput> output_;  // over scratch_file_, once open
};

}  // namespace kelbo::platform
