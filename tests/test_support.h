// Helpers shared by the tests: temporary directories, synthetic archives, and
// running the built tool as a child process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace kelbo::test {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Names of the directory's entries, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

// Writes a sparse archive of `archive_bytes` bytes (the full size by default)
// that holds position frames (see demo::fill_position_frames) for the given
// zero-based tracks and zeros elsewhere, which take no disk space.
void write_position_archive(const std::filesystem::path& path,
                            std::initializer_list<int> track_indices, int64_t archive_bytes = -1);

std::vector<std::byte> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::byte>& bytes);

// Little-endian readers over a byte buffer.
uint32_t u32_at(const std::vector<std::byte>& bytes, std::size_t at);
int16_t s16_at(const std::vector<std::byte>& bytes, std::size_t at);

struct ToolRun {
  int exit_code = -1;  // -1 when the tool did not exit normally
  std::string out;
  std::string err;
};

struct ToolLimits {
  // RLIMIT_FSIZE for the child, with SIGXFSZ ignored so writes fail with EFBIG.
  std::optional<uint64_t> file_size_bytes;
};

// Starts the tool in `dir` with `arguments`; stdout and stderr go to files
// in a private temporary directory. finish_tool waits for it.
struct Spawned {
  pid_t pid;
  std::filesystem::path out_path;
  std::filesystem::path err_path;
};
Spawned spawn_tool(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                   const ToolLimits& limits = {});
ToolRun finish_tool(const Spawned& spawned);

ToolRun run_tool(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                 const ToolLimits& limits = {});

}  // namespace kelbo::test
