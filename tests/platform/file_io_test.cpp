#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "fast_paths.h"
#include "platform/system_error.h"
#include "test_support.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#endif

namespace kelbo::platform {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Bytes that say where they stand: byte i is a hash of i, so a copy from the
// wrong offset, a dropped or a doubled stretch all show.
std::vector<std::byte> position_bytes(int64_t from_byte, int64_t to_byte) {
  std::vector<std::byte> bytes;
  for (int64_t i = from_byte; i < to_byte; ++i) {
    bytes.push_back(static_cast<std::byte>((static_cast<uint64_t>(i) * 2654435761u) >> 24));
  }
  return bytes;
}

FileHandle open_descriptor(const fs::path& path, int flags) {
#ifdef _WIN32
  return FileHandle(_wopen(path.c_str(), flags | _O_BINARY, _S_IREAD | _S_IWRITE));
#else
  return FileHandle(::open(path.c_str(), flags | O_CLOEXEC, 0666));
#endif
}

// A pipe whose read end a thread empties into memory, as a consumer of the
// tool's standard output would.
class PipeCollector {
 public:
  PipeCollector() {
    int ends[2] = {-1, -1};
#ifdef _WIN32
    EXPECT_EQ(_pipe(ends, 1 << 16, _O_BINARY), 0);
#else
    EXPECT_EQ(::pipe(ends), 0);
#endif
    read_end_ = FileHandle(ends[0]);
    write_end_ = FileHandle(ends[1]);
    reader_ = std::thread([this] {
      std::byte buffer[4096];
      for (;;) {
#ifdef _WIN32
        const int got_bytes = _read(read_end_.descriptor(), buffer, sizeof buffer);
#else
        const ssize_t got_bytes = ::read(read_end_.descriptor(), buffer, sizeof buffer);
#endif
        if (got_bytes <= 0) {
          return;
        }
        collected_.insert(collected_.end(), buffer, buffer + got_bytes);
      }
    });
  }
  ~PipeCollector() { (void)finish(); }
  PipeCollector(const PipeCollector&) = delete;
  PipeCollector& operator=(const PipeCollector&) = delete;

  [[nodiscard]] int write_end() const { return write_end_.descriptor(); }
  // Closes the write end and returns everything that came through.
  const std::vector<std::byte>& finish() {
    (void)write_end_.close();
    if (reader_.joinable()) {
      reader_.join();
    }
    return collected_;
  }

 private:
  FileHandle read_end_;
  FileHandle write_end_;
  std::vector<std::byte> collected_;
  std::thread reader_;
};

constexpr bool k_has_fast_path =
#ifdef __linux__
    true;
#else
    false;
#endif

// More than two pipe loads (1 MiB each where the system grants it), and not
// a whole number of pages.
constexpr int64_t k_source_bytes = (int64_t{3} << 20) + 123;

class RangeCopierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_bytes(source_path_, position_bytes(0, k_source_bytes));
    ASSERT_TRUE(open_for_reading(source_path_, source_).ok());
  }

  TempDir dir_;
  const fs::path source_path_ = dir_ / "source";
  FileHandle source_;
  // An odd size, so that the portable path's pieces do not line up with
  // anything.
  std::vector<std::byte> scratch_ = std::vector<std::byte>((64 << 10) + 3);
};

TEST_F(RangeCopierTest, CopiesExactlyTheRangeIntoAFileOrAPipe) {
  struct Case {
    const char* name;
    int64_t from_byte;
    int64_t to_byte;
    int64_t expected_bytes;
  };
  const Case cases[] = {
      {"the whole source", 0, k_source_bytes, k_source_bytes},
      {"an unaligned middle", 4097, (int64_t{2} << 20) + 5, (int64_t{2} << 20) + 5 - 4097},
      {"running past the end", k_source_bytes - 1000, k_source_bytes + 5000, 1000},
      {"wholly past the end", k_source_bytes + 10, k_source_bytes + 20, 0},
  };
  // The destination file already holds these; the copy goes after them.
  const std::vector<std::byte> prefix = bytes_of("HEAD!");
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    RangeCopier copier(fast_path);  // one copier for every copy, as a worker has
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<std::byte> expected =
          position_bytes(c.from_byte, c.from_byte + c.expected_bytes);
      {
        SCOPED_TRACE("into a file");
        const fs::path path = dir_ / "destination";
        FileHandle destination = open_descriptor(path, O_RDWR | O_CREAT | O_TRUNC);
        ASSERT_TRUE(destination.is_open());
        ASSERT_TRUE(write_all(destination.descriptor(), prefix).ok());
        int64_t copied_bytes = 0;
        const Status result = copier.copy(source_.descriptor(), c.from_byte, c.to_byte,
                                          destination.descriptor(), scratch_, copied_bytes);
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(copied_bytes, c.expected_bytes);
        EXPECT_EQ(copier.used_fast_path(), k_has_fast_path && fast_path == FastPath::allowed);
        ASSERT_TRUE(destination.close().ok());
        std::vector<std::byte> whole = prefix;
        whole.insert(whole.end(), expected.begin(), expected.end());
        EXPECT_EQ(test::read_bytes(path), whole);
      }
      {
        SCOPED_TRACE("into a pipe");
        PipeCollector pipe;
        int64_t copied_bytes = 0;
        const Status result = copier.copy(source_.descriptor(), c.from_byte, c.to_byte,
                                          pipe.write_end(), scratch_, copied_bytes);
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(copied_bytes, c.expected_bytes);
        EXPECT_EQ(copier.used_fast_path(), k_has_fast_path && fast_path == FastPath::allowed);
        EXPECT_EQ(pipe.finish(), expected);
      }
    }
  }
}

#ifndef _WIN32
// Lowers this process's file-size limit for as long as it lives, with
// SIGXFSZ ignored so that a write past the limit fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit_bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_limit_);
    saved_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_limit_;
    lowered.rlim_cur = limit_bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_limit_);
    signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_limit_{};
  void (*saved_handler_)(int) = SIG_DFL;
};
#endif

// A destination that refuses writes gives a write error, never a read
// error, on either path; and the copier is fit for the next copy after it
// (no bytes of the failed copy left in its pipe).
TEST_F(RangeCopierTest, AFailedWriteIsAWriteErrorAndTheNextCopyStartsClean) {
  constexpr int64_t k_limit_bytes = 256 << 10;
  struct Case {
    const char* name;
    fs::path destination;  // empty: a file in the test directory
    int flags;
    bool under_size_limit;
    std::errc expected;
  };
  const Case cases[] = {
      // The system's own reason: POSIX says EBADF, Windows' WriteFile
      // ERROR_ACCESS_DENIED.
      {"a descriptor open only for reading",
       {},
       O_RDONLY | O_CREAT,
       false,
#ifdef _WIN32
       std::errc::permission_denied},
#else
       std::errc::bad_file_descriptor},
#endif
#ifndef _WIN32
      {"a file-size limit", {}, O_WRONLY | O_CREAT | O_TRUNC, true, std::errc::file_too_large},
#endif
#ifdef __linux__
      {"a full device", "/dev/full", O_WRONLY, false, std::errc::no_space_on_device},
#endif
  };
  const int64_t to_byte = int64_t{1} << 20;
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      RangeCopier copier(fast_path);
      const fs::path path = c.destination.empty() ? dir_ / "refusing" : c.destination;
      FileHandle destination = open_descriptor(path, c.flags);
      ASSERT_TRUE(destination.is_open());
      Status result;
      int64_t copied_bytes = 0;
      {
#ifndef _WIN32
        std::optional<FileSizeLimit> limit;
        if (c.under_size_limit) {
          limit.emplace(static_cast<rlim_t>(k_limit_bytes));
        }
#endif
        result = copier.copy(source_.descriptor(), 0, to_byte, destination.descriptor(), scratch_,
                             copied_bytes);
      }
      EXPECT_EQ(result.failure, Failure::write);
      EXPECT_EQ(result.code, c.expected) << result.code.message();
      EXPECT_LT(copied_bytes, to_byte);
      if (c.under_size_limit) {
        ASSERT_TRUE(destination.close().ok());
        EXPECT_EQ(test::read_bytes(path), position_bytes(0, k_limit_bytes));
      }

      const fs::path next_path = dir_ / "next";
      FileHandle next = open_descriptor(next_path, O_RDWR | O_CREAT | O_TRUNC);
      ASSERT_TRUE(next.is_open());
      int64_t next_bytes = 0;
      EXPECT_TRUE(
          copier.copy(source_.descriptor(), 1000, 9000, next.descriptor(), scratch_, next_bytes)
              .ok());
      ASSERT_TRUE(next.close().ok());
      EXPECT_EQ(test::read_bytes(next_path), position_bytes(1000, 9000));
    }
  }
}

#ifndef _WIN32
// A source that never ends and cannot be read at positions (a device):
// the copy moves the range's length exactly and stops, on either path.
TEST_F(RangeCopierTest, ADeviceSourceGivesExactlyTheRange) {
  // Past this, a copy that does not stop fails with "File too large".
  constexpr rlim_t k_limit_bytes = 8 << 20;
  const int64_t to_byte = (int64_t{2} << 20) + 5;
  FileHandle zero = open_descriptor("/dev/zero", O_RDONLY);
  ASSERT_TRUE(zero.is_open());
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    RangeCopier copier(fast_path);
    const fs::path path = dir_ / "destination";
    FileHandle destination = open_descriptor(path, O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_TRUE(destination.is_open());
    int64_t copied_bytes = 0;
    Status result;
    {
      const FileSizeLimit limit(k_limit_bytes);
      result = copier.copy(zero.descriptor(), 0, to_byte, destination.descriptor(), scratch_,
                           copied_bytes);
    }
    EXPECT_TRUE(result.ok()) << result.code.message();
    EXPECT_EQ(copied_bytes, to_byte);
    ASSERT_TRUE(destination.close().ok());
    EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(to_byte));
  }
}
#endif

TEST_F(RangeCopierTest, AFailedReadIsAReadError) {
  // A descriptor open only for writing cannot be read.
  FileHandle write_only = open_descriptor(source_path_, O_WRONLY);
  ASSERT_TRUE(write_only.is_open());
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    RangeCopier copier(fast_path);
    PipeCollector pipe;
    int64_t copied_bytes = 0;
    const Status result =
        copier.copy(write_only.descriptor(), 0, 4096, pipe.write_end(), scratch_, copied_bytes);
    EXPECT_EQ(result.failure, Failure::read);
    EXPECT_EQ(copied_bytes, 0);
    EXPECT_TRUE(pipe.finish().empty());
  }
}

TEST(FileIoTest, PositionedCallsLeaveThePositionForAppending) {
  TempDir dir;
  const fs::path path = dir / "file";
  FileHandle file = open_descriptor(path, O_RDWR | O_CREAT | O_TRUNC);
  ASSERT_TRUE(file.is_open());
  const int descriptor = file.descriptor();
  ASSERT_TRUE(write_all(descriptor, bytes_of("abc")).ok());
  ASSERT_TRUE(write_at(descriptor, 0, bytes_of("X")).ok());
  std::vector<std::byte> buffer(2);
  std::size_t read_bytes = 0;
  ASSERT_TRUE(read_at(descriptor, 1, buffer, read_bytes).ok());
  EXPECT_EQ(buffer, bytes_of("bc"));
  ASSERT_TRUE(write_all(descriptor, bytes_of("def")).ok());

  int64_t size_bytes = 0;
  ASSERT_TRUE(file_size(descriptor, size_bytes).ok());
  EXPECT_EQ(size_bytes, 6);
  ASSERT_TRUE(file.close().ok());
  EXPECT_EQ(test::read_bytes(path), bytes_of("Xbcdef"));
}

TEST(FileIoTest, ReadAtStopsShortOnlyAtTheEnd) {
  TempDir dir;
  const fs::path path = dir / "file";
  test::write_bytes(path, position_bytes(0, 10'000));
  FileHandle file;
  ASSERT_TRUE(open_for_reading(path, file).ok());
  struct Case {
    const char* name;
    int64_t byte_offset;
    std::size_t buffer_bytes;
    int64_t expected_bytes;
  };
  const Case cases[] = {
      {"inside", 100, 5000, 5000},
      {"across the end", 9000, 5000, 1000},
      {"at the end", 10'000, 10, 0},
      {"past the end", 20'000, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::byte> buffer(c.buffer_bytes);
    std::size_t read_bytes = 99;
    ASSERT_TRUE(read_at(file.descriptor(), c.byte_offset, buffer, read_bytes).ok());
    ASSERT_EQ(static_cast<int64_t>(read_bytes), c.expected_bytes);
    buffer.resize(read_bytes);
    EXPECT_EQ(buffer, position_bytes(c.byte_offset, c.byte_offset + c.expected_bytes));
  }
}

// The archive is shared by the worker threads: each read gets its own bytes
// while others read the same descriptor.
TEST(FileIoTest, ThreadsReadOneDescriptorAtOnce) {
  TempDir dir;
  const fs::path path = dir / "file";
  constexpr int64_t k_file_bytes = 1 << 20;
  test::write_bytes(path, position_bytes(0, k_file_bytes));
  FileHandle file;
  ASSERT_TRUE(open_for_reading(path, file).ok());
  constexpr int k_threads = 8;
  constexpr int k_reads_per_thread = 200;
  constexpr int64_t k_read_bytes = 4093;
  std::vector<int> wrong_reads(k_threads, 0);
  std::vector<std::thread> threads;
  threads.reserve(k_threads);
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand random(static_cast<unsigned>(t + 1));
      std::vector<std::byte> buffer(static_cast<std::size_t>(k_read_bytes));
      for (int i = 0; i < k_reads_per_thread; ++i) {
        const int64_t byte_offset = static_cast<int64_t>(random()) % (k_file_bytes - k_read_bytes);
        std::size_t read_bytes = 0;
        if (!read_at(file.descriptor(), byte_offset, buffer, read_bytes).ok() ||
            static_cast<int64_t>(read_bytes) != k_read_bytes ||
            buffer != position_bytes(byte_offset, byte_offset + k_read_bytes)) {
          ++wrong_reads[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong_reads, std::vector<int>(k_threads, 0));
}

TEST(FileIoTest, OpenForReadingRefusesWhatIsNotAFile) {
  TempDir dir;
  struct Case {
    const char* name;
    fs::path path;
    std::error_code expected;
  };
#ifndef _WIN32
  // Nobody writes it: the open must not wait for a writer.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
#endif
  const Case cases[] = {
      {"a missing file", dir / "missing",
       std::make_error_code(std::errc::no_such_file_or_directory)},
      {"a directory", dir.path(), std::make_error_code(std::errc::is_a_directory)},
#ifdef _WIN32
      {"a device", "NUL", not_a_regular_file_error()},
#else
      {"a device", "/dev/zero", not_a_regular_file_error()},
      {"a FIFO", dir / "fifo", not_a_regular_file_error()},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileHandle file;
    const Status status = open_for_reading(c.path, file);
    EXPECT_EQ(status.failure, Failure::read);
    EXPECT_EQ(status.code, c.expected.default_error_condition()) << status.code.message();
    EXPECT_FALSE(file.is_open());
  }
}

#ifndef _WIN32
TEST(FileIoTest, HandleClosesOnceAndReportsWhatCloseSaid) {
  TempDir dir;
  test::write_bytes(dir / "file", bytes_of("x"));
  FileHandle first;
  ASSERT_TRUE(open_for_reading(dir / "file", first).ok());
  const int descriptor = first.descriptor();
  FileHandle second = std::move(first);
  // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): moved-from is closed
  EXPECT_FALSE(first.is_open());
  EXPECT_EQ(second.descriptor(), descriptor);
  EXPECT_TRUE(second.close().ok());
  EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);  // closed
  EXPECT_TRUE(second.close().ok());             // and not again

  FileHandle stale(descriptor);  // a number nothing has open now
  EXPECT_EQ(stale.close().code, std::errc::bad_file_descriptor);
  EXPECT_FALSE(stale.is_open());
}
#endif

}  // namespace
}  // namespace kelbo::platform
