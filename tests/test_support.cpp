#include "test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "demo_archive.h"
#include "extract/track_table.h"

namespace kelbo::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kelbo2wav-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void write_position_archive(const fs::path& path, std::initializer_list<int> track_indices,
                            int64_t archive_bytes) {
  const int64_t size = archive_bytes < 0 ? k_archive_bytes : archive_bytes;
  { std::ofstream create(path, std::ios::binary); }
  fs::resize_file(path, static_cast<std::uintmax_t>(size));
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const int index : track_indices) {
    const TrackEntry& track = k_track_table[static_cast<std::size_t>(index)];
    const int64_t end = std::min<int64_t>(track.end, size);
    if (end <= track.offset) {
      continue;
    }
    std::vector<std::byte> frames(static_cast<std::size_t>(end - track.offset));
    demo::fill_position_frames(frames, track.offset);
    file.seekp(track.offset);
    file.write(reinterpret_cast<const char*>(frames.data()),
               static_cast<std::streamsize>(frames.size()));
  }
}

std::vector<std::byte> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(),
                 [](char c) { return static_cast<std::byte>(c); });
  return bytes;
}

void write_bytes(const fs::path& path, const std::vector<std::byte>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

uint32_t u32_at(const std::vector<std::byte>& bytes, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= std::to_integer<uint32_t>(bytes.at(at + i)) << (8 * i);
  }
  return value;
}

int16_t s16_at(const std::vector<std::byte>& bytes, std::size_t at) {
  return static_cast<int16_t>(std::to_integer<uint16_t>(bytes.at(at)) |
                              (std::to_integer<uint16_t>(bytes.at(at + 1)) << 8U));
}

Spawned spawn_tool(const fs::path& dir, const std::vector<std::string>& arguments,
                   const ToolLimits& limits) {
  static int counter = 0;
  const fs::path capture = fs::temp_directory_path();
  const std::string stem =
      "kelbo2wav-capture-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  Spawned spawned{-1, capture / (stem + ".out"), capture / (stem + ".err")};

  std::vector<std::string> argv_storage = {KELBO2WAV_EXECUTABLE};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_storage) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  std::fflush(nullptr);
  spawned.pid = fork();
  if (spawned.pid == 0) {
    const int out = open(spawned.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(spawned.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null_in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || null_in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        dup2(null_in, 0) < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    if (limits.file_size_bytes) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*limits.file_size_bytes, *limits.file_size_bytes};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        _exit(127);
      }
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return spawned;
}

ToolRun finish_tool(const Spawned& spawned) {
  int status = 0;
  waitpid(spawned.pid, &status, 0);
  ToolRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  run.out = slurp(spawned.out_path);
  run.err = slurp(spawned.err_path);
  std::error_code ignored;
  fs::remove(spawned.out_path, ignored);
  fs::remove(spawned.err_path, ignored);
  return run;
}

ToolRun run_tool(const fs::path& dir, const std::vector<std::string>& arguments,
                 const ToolLimits& limits) {
  return finish_tool(spawn_tool(dir, arguments, limits));
}

}  // namespace kelbo::test
