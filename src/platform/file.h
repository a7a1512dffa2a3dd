// The platform layer for file contents: descriptors that close themselves,
// positioned reads, complete writes, and moving a range of one file to the
// end of another without a user buffer where the system can (splice(2) on
// Linux), with a portable read/write path elsewhere and as the fallback.
// Every call returns its failure as a Status and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "extract/base/status.h"
#include "extract/base/stop_token.h"

namespace kelbo::platform {

// Whether a platform fast path may be used. Tests pass `avoided` to run the
// portable path on a system that has the fast one.
enum class FastPath { allowed, avoided };

// An open file descriptor (POSIX, or the Windows C runtime's), closed when
// the handle goes. Move-only.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int descriptor) : descriptor_(descriptor) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  [[nodiscard]] int descriptor() const { return descriptor_; }
  [[nodiscard]] bool is_open() const { return descriptor_ >= 0; }
  // Closes now and reports what close said (a write Status: the last data
  // of an output may fail here); the handle is closed either way.
  Status close();
  // Gives up ownership without closing.
  [[nodiscard]] int release();

 private:
  int descriptor_ = -1;
};

// Opens `path` for binary reading. Only a regular file is taken: a
// directory is refused (is_a_directory), and so is anything else (a FIFO, a
// device such as /dev/zero, a socket: not_a_regular_file_error), which is
// opened without blocking first, so that a FIFO nobody writes cannot hang
// the open. A failure is a read Status.
Status open_for_reading(const std::filesystem::path& path, FileHandle& file);

// Which file an open descriptor or a path is: its device and its number on
// that device (inode, or Windows' volume serial number and file index).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file_number = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// The identity of an open file (a read Status on failure).
Status file_identity(int descriptor, FileIdentity& identity);
// Whether `path` names, through links, the same existing file as `identity`.
bool is_same_file(const std::filesystem::path& path, const FileIdentity& identity);

// The size of an open file, in bytes (a read Status on failure).
Status file_size(int descriptor, int64_t& bytes);

// Reads the regular file at `path` (opened as open_for_reading opens it)
// into `contents`: all of it, or its first `max_bytes` where it is longer.
// A failure is a read Status.
Status read_file(const std::filesystem::path& path, std::size_t max_bytes,
                 std::vector<std::byte>& contents);

// Reads into `buffer` from `byte_offset` without moving the file position
// (pread, or an offset read on Windows), so several threads may read one
// descriptor at once. Retries interrupted and short reads; `bytes_read` is
// less than buffer.size() only at the end of the file. (Windows moves the
// position in an offset read; read_at and write_at put it back, so while
// threads share a descriptor for these calls, none may use its position.)
Status read_at(int descriptor, int64_t byte_offset, std::span<std::byte> buffer,
               std::size_t& bytes_read);

// Writes all of `bytes` at the current position, retrying interrupted and
// short writes. Gives up (interrupted) once `stop` asks: it is looked at
// before each write and when a signal interrupts one (the stop signals do
// not restart calls), so that a write blocked on a pipe nobody reads ends
// when the user asks the tool to stop.
Status write_all(int descriptor, std::span<const std::byte> bytes, StopToken stop = {});

// Writes all of `bytes` at `byte_offset` without moving the file position.
Status write_at(int descriptor, int64_t byte_offset, std::span<const std::byte> bytes);

// Appends bytes [from_byte, to_byte) of `source` to `destination` at its
// current position. Holds the pipe the Linux fast path moves them through,
// so one copier serves many copies (one per worker thread; not shared).
class RangeCopier {
 public:
  explicit RangeCopier(FastPath fast_path = FastPath::allowed, StopToken stop = {});
  ~RangeCopier();
  RangeCopier(const RangeCopier&) = delete;
  RangeCopier& operator=(const RangeCopier&) = delete;

  // `scratch` carries the bytes on the portable path. The fast path is used
  // when allowed and the system accepts it for these two files (a regular
  // file into a file or pipe); when the system refuses it, the copier falls
  // back to the portable path for this and every later copy. A copy gives
  // up as write_all does when the stop token asks.
  //
  // `copied_bytes` is the bytes appended: fewer than asked (with an ok
  // Status) only where the source ends before to_byte; after a failure, the
  // bytes known to have been appended (the destination may hold a few more).
  Status copy(int source, int64_t from_byte, int64_t to_byte, int destination,
              std::span<std::byte> scratch, int64_t& copied_bytes);

  // The stop token the copies look at, for the outputs that share this copier.
  [[nodiscard]] StopToken stop() const { return stop_; }

  // Whether the last copy took the fast path (for tests).
  [[nodiscard]] bool used_fast_path() const { return used_fast_path_; }

  // The fast path's own state: the pipe bytes move through. Defined beside
  // the fast path, where the system has one.
  struct Pipe {
    int read_end = -1;
    int write_end = -1;
    std::size_t capacity_bytes = 0;
  };

 private:
  FastPath fast_path_;
  StopToken stop_;
  Pipe pipe_;
  bool used_fast_path_ = false;
};

}  // namespace kelbo::platform
