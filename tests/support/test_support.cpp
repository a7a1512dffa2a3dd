/*
 * Builds the inputs the tests work on and reads results back: scratch directories that live as
 * long as their object, sparse archives whose track bytes depend on their position, and whole
 * files as byte vectors with little-endian access. Apart from the directory object, nothing here
 * keeps state between calls.
 */
#include "test_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "demo_archive.h"
#include "extract/plan/track_table.h"

namespace kelbo::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("kelbo2wav-test-" + std::to_string(entropy()));
    // create_directory returns false for a directory that already exists, so a name collision
    // draws another number instead of adopting, and later deleting, someone else's directory.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries_of(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order; sorting lets a test compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void write_position_archive(const fs::path& path, std::initializer_list<int> track_indices,
                            int64_t archive_bytes) {
  // A negative size selects the full archive, while 0 gives an empty file.
  const int64_t size = archive_bytes < 0 ? k_archive_bytes : archive_bytes;
  { std::ofstream create(path, std::ios::binary); }
  // resize_file needs an existing file, hence the stream opened and closed just before; the
  // extension reads as zeros.
  fs::resize_file(path, static_cast<std::uintmax_t>(size));
  // Opening for input as well keeps the contents; output alone would truncate the file to nothing.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const int index : track_indices) {
    const TrackEntry& track = k_track_table[static_cast<std::size_t>(index)];
    // A track is cut where the archive ends: one from 1000 to 5000 in an archive of 3000 bytes
    // gets 2000 bytes at 1000, and one starting at 3000 or later is skipped.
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
    // The bytes 78 56 34 12 give 0x12345678; at() throws when the buffer ends too early.
    value |= std::to_integer<uint32_t>(bytes.at(at + i)) << (8 * i);
  }
  return value;
}

int16_t s16_at(const std::vector<std::byte>& bytes, std::size_t at) {
  // The bytes FE FF combine to 0xFFFE, which the cast turns into -2.
  return static_cast<int16_t>(std::to_integer<uint16_t>(bytes.at(at)) |
                              (std::to_integer<uint16_t>(bytes.at(at + 1)) << 8U));
}

#ifdef _WIN32
bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

}  // namespace kelbo::test
