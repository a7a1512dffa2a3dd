// The platform layer for file contents: descriptors that close themselves,
// positioned reads, complete writes, and moving a range of one file to the
// end of another without a user buffer where the system can (splice(2) on
// Linux), with a portable read/write path elsewhere and as the fallback.
// Every call returns its error as a value and never throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

namespace kelbo::cli {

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
  // Closes now and reports what close said; the handle is closed either way.
  [[nodiscard]] std::error_code close();
  // Gives up ownership without closing.
  [[nodiscard]] int release();

 private:
  int descriptor_ = -1;
};

// Opens `path` for binary reading. A directory is refused (is_a_directory).
[[nodiscard]] std::error_code open_for_reading(const std::filesystem::path& path, FileHandle& file);

// The size of an open file, in bytes.
[[nodiscard]] std::error_code file_size(int descriptor, int64_t& bytes);

// Reads into `buffer` from `byte_offset` without moving the file position
// (pread, or an offset read on Windows), so several threads may read one
// descriptor at once. Retries interrupted and short reads; `bytes_read` is
// less than buffer.size() only at the end of the file. (Windows moves the
// position in an offset read; read_at and write_at put it back, so while
// threads share a descriptor for these calls, none may use its position.)
[[nodiscard]] std::error_code read_at(int descriptor, int64_t byte_offset,
                                      std::span<std::byte> buffer, std::size_t& bytes_read);

// Writes all of `bytes` at the current position, retrying interrupted and
// short writes. With `stop`, gives up with errc::interrupted once *stop is
// nonzero: it is looked at before each write and when a signal interrupts
// one (the stop signals do not restart calls), so that a write blocked on a
// pipe nobody reads ends when the user asks the tool to stop.
[[nodiscard]] std::error_code write_all(int descriptor, std::span<const std::byte> bytes,
                                        const std::atomic<int>* stop = nullptr);

// Writes all of `bytes` at `byte_offset` without moving the file position.
[[nodiscard]] std::error_code write_at(int descriptor, int64_t byte_offset,
                                       std::span<const std::byte> bytes);

// Appends bytes [from_byte, to_byte) of `source` to `destination` at its
// current position. Holds the pipe the Linux fast path moves them through,
// so one copier serves many copies (one per worker thread; not shared).
class RangeCopier {
 public:
  explicit RangeCopier(FastPath fast_path = FastPath::allowed);
  ~RangeCopier();
  RangeCopier(const RangeCopier&) = delete;
  RangeCopier& operator=(const RangeCopier&) = delete;

  struct [[nodiscard]] Result {
    std::error_code read_error;   // reading `source` failed
    std::error_code write_error;  // writing `destination` failed
    // Bytes appended; fewer than asked (with no error) only where the
    // source ends before to_byte. After an error, the bytes known to have
    // been appended (the destination may hold a few more).
    int64_t copied_bytes = 0;
  };
  // `scratch` carries the bytes on the portable path. The fast path is used
  // when allowed and the system accepts it for these two files (a regular
  // file into a file or pipe); when the system refuses it, the copier falls
  // back to the portable path for this and every later copy.
  // With `stop`, a copy gives up as write_all does: write_error is
  // errc::interrupted.
  Result copy(int source, int64_t from_byte, int64_t to_byte, int destination,
              std::span<std::byte> scratch, const std::atomic<int>* stop = nullptr);

  // Whether the last copy took the fast path (for tests).
  [[nodiscard]] bool used_fast_path() const { return used_fast_path_; }

 private:
  enum class Splice {
    done,         // the fast path did the copy (or met an error in it)
    refused,      // the system does not splice these files; nothing was moved
    unavailable,  // no pipe could be made this time
  };
  Splice copy_spliced(int source, int64_t from_byte, int64_t to_byte, int destination,
                      const std::atomic<int>* stop, Result& result);
  void close_pipe();

  FastPath fast_path_;
  int pipe_read_ = -1;
  int pipe_write_ = -1;
  std::size_t pipe_capacity_bytes_ = 0;
  bool used_fast_path_ = false;
};

}  // namespace kelbo::cli
