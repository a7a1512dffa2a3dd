// The files behind the rendering's interfaces: the archive as an
// ArchiveSource and an open descriptor (a file or standard output) as a
// ByteOutput, both over the platform layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "cli/file_io.h"
#include "extract/sink.h"

namespace kelbo::cli {

// The archive, read at absolute positions by any number of threads.
class ArchiveFile final : public ArchiveSource {
 public:
  explicit ArchiveFile(FileHandle file) : file_(std::move(file)) {}
  ReadResult read_at(int64_t byte_offset, std::span<std::byte> buffer) override;
  [[nodiscard]] int descriptor() const { return file_.descriptor(); }

 private:
  FileHandle file_;
};

// Appends to an open descriptor it does not own. Archive ranges move
// through `copier` (splice(2) where the system allows). With
// Seekable::yes the bytes already written can be read back and overwritten
// (a regular file); standard output is Seekable::no.
class DescriptorOutput final : public ByteOutput {
 public:
  enum class Seekable { yes, no };
  // With `stop`, writing gives up once *stop is nonzero, even when it is
  // blocked (see write_all).
  DescriptorOutput(int descriptor, Seekable seekable, RangeCopier& copier,
                   const std::atomic<int>* stop = nullptr)
      : descriptor_(descriptor), seekable_(seekable), copier_(copier), stop_(stop) {}

  [[nodiscard]] std::error_code append(std::span<const std::byte> bytes) override;
  CopyResult append_from_archive(ArchiveSource& archive, int64_t from_byte, int64_t to_byte,
                                 std::span<std::byte> scratch) override;
  [[nodiscard]] bool seekable() const override { return seekable_ == Seekable::yes; }
  [[nodiscard]] std::error_code overwrite(int64_t byte_offset,
                                          std::span<const std::byte> bytes) override;
  [[nodiscard]] std::error_code read_back(int64_t byte_offset,
                                          std::span<std::byte> buffer) override;

 private:
  int descriptor_;
  Seekable seekable_;
  RangeCopier& copier_;
  const std::atomic<int>* stop_;
};

}  // namespace kelbo::cli
