// Moving unchanged archive bytes into an output: RangeCopier's fast path
// (splice on Linux) against its portable path (read into a buffer, write),
// into a regular file and into a pipe whose reader throws the bytes away (as
// standard output into another program). The source is warm in the page
// cache, so this is the cost of the copy itself, not of the disk.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"

namespace kelbo::platform {
namespace {
namespace fs = std::filesystem;

// 64 MiB of source, copied in 1 MiB pieces as rendering hands them out.
constexpr int64_t k_source_bytes = int64_t{64} << 20;
constexpr int64_t k_piece_bytes = int64_t{1} << 20;

const fs::path& source_path() {
  static const fs::path path = [] {
    fs::path made = fs::temp_directory_path() / ("kelbo-range-copy-" + std::to_string(getpid()));
    const std::vector<std::byte> piece(static_cast<std::size_t>(k_piece_bytes), std::byte{0x5a});
    FileHandle file(::open(made.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    for (int64_t at = 0; at < k_source_bytes; at += k_piece_bytes) {
      (void)write_all(file.descriptor(), piece);
    }
    return made;
  }();
  return path;
}

void copy_all(RangeCopier& copier, int source, int destination, std::vector<std::byte>& scratch,
              benchmark::State& state) {
  for (int64_t at = 0; at < k_source_bytes; at += k_piece_bytes) {
    int64_t copied_bytes = 0;
    if (!copier.copy(source, at, at + k_piece_bytes, destination, scratch, copied_bytes).ok()) {
      state.SkipWithError("copy failed");
      return;
    }
  }
}

void BM_CopyIntoFile(benchmark::State& state) {
  const auto fast_path = static_cast<FastPath>(state.range(0));
  FileHandle source;
  (void)open_for_reading(source_path(), source);
  const fs::path output = source_path().string() + ".out";
  FileHandle destination(::open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  RangeCopier copier(fast_path);
  std::vector<std::byte> scratch(static_cast<std::size_t>(k_piece_bytes));
  for (auto _ : state) {
    state.PauseTiming();
    (void)::ftruncate(destination.descriptor(), 0);
    (void)::lseek(destination.descriptor(), 0, SEEK_SET);
    state.ResumeTiming();
    copy_all(copier, source.descriptor(), destination.descriptor(), scratch, state);
  }
  state.SetBytesProcessed(state.iterations() * k_source_bytes);
  state.SetLabel(copier.used_fast_path() ? "splice" : "read+write");
  std::error_code ignored;
  fs::remove(output, ignored);
}
BENCHMARK(BM_CopyIntoFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyIntoPipe(benchmark::State& state) {
  const auto fast_path = static_cast<FastPath>(state.range(0));
  FileHandle source;
  (void)open_for_reading(source_path(), source);
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  FileHandle read_end(ends[0]);
  FileHandle write_end(ends[1]);
  std::thread reader([&read_end] {
    std::vector<std::byte> buffer(std::size_t{1} << 16);
    while (::read(read_end.descriptor(), buffer.data(), buffer.size()) > 0) {
    }
  });
  RangeCopier copier(fast_path);
  std::vector<std::byte> scratch(static_cast<std::size_t>(k_piece_bytes));
  for (auto _ : state) {
    copy_all(copier, source.descriptor(), write_end.descriptor(), scratch, state);
  }
  state.SetBytesProcessed(state.iterations() * k_source_bytes);
  state.SetLabel(copier.used_fast_path() ? "splice" : "read+write");
  (void)write_end.close();
  reader.join();
}
BENCHMARK(BM_CopyIntoPipe)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelbo::platform

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  kelbo::platform::fs::remove(kelbo::platform::source_path(), ignored);
  return 0;
}
