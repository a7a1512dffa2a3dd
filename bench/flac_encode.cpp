// Writes the seven tracks of an archive as FLAC (or WAV) files with the
// tool's sinks, one thread per track as the tool runs them, and reports each
// file's size and the wall time. For the size and speed comparisons against
// the flac tool (bench/flac_compare.sh); POSIX only.
//
//   flac_encode ARCHIVE OUTPUT_DIR [flac|wav] [PASSES] [THREADS] [PRESET]
//
// PRESET picks the model search: "default" (the sink's), "fast" or "best".
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "extract/formats/flac/flac_sink.h"
#include "extract/formats/wav/wav_sink.h"
#include "extract/plan/track_table.h"
#include "extract/render.h"

namespace {

// The whole number `text` spells, or 0 when it spells none.
int whole_number(const char* text) {
  int value = 0;
  const std::string_view digits(text);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

class FileArchive final : public kelbo::ArchiveSource {
 public:
  explicit FileArchive(int fd) : fd_(fd) {}
  kelbo::Status read_at(int64_t byte_offset, std::span<std::byte> buffer,
                        std::size_t& bytes_read) override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t got = pread(fd_, buffer.data() + done, buffer.size() - done,
                                static_cast<off_t>(byte_offset) + static_cast<off_t>(done));
      if (got < 0) {
        bytes_read = done;
        return kelbo::Status::read_error(last_error());
      }
      if (got == 0) {
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    bytes_read = done;
    return {};
  }

 private:
  int fd_;
};

class FileOutput final : public kelbo::SeekableOutput {
 public:
  explicit FileOutput(int fd) : fd_(fd) {}
  kelbo::Status append(std::span<const std::byte> bytes) override {
    while (!bytes.empty()) {
      const ssize_t put = write(fd_, bytes.data(), bytes.size());
      if (put < 0) {
        return kelbo::Status::write_error(last_error());
      }
      bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return {};
  }
  kelbo::Status overwrite(int64_t byte_offset, std::span<const std::byte> bytes) override {
    const ssize_t put = pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(byte_offset));
    return put == static_cast<ssize_t>(bytes.size()) ? kelbo::Status{}
                                                     : kelbo::Status::write_error(last_error());
  }
  kelbo::Status read_back(int64_t byte_offset, std::span<std::byte> buffer) override {
    const ssize_t got = pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(byte_offset));
    return got == static_cast<ssize_t>(buffer.size()) ? kelbo::Status{}
                                                      : kelbo::Status::write_error(last_error());
  }

 private:
  int fd_;
};

// "default", "fast", "best", or the default changed by a comma-separated
// list of order=N, tried=N, bits=N, partition=N, stereo=estimate|full,
// windows=N, low=yes|no, precision=yes|no, block=N (0: chosen per track),
// stretches=N (the block size trial's), margin=N (the stereo margin, in
// tenths of a percent).
kelbo::flac::EncoderSettings preset(const std::string& name) {
  kelbo::flac::EncoderSettings settings;
  if (name == "fast") {
    settings.max_lpc_order = 8;
    settings.lpc_orders_tried = 1;
    settings.max_partition_order = 6;
    settings.windows = 1;
    settings.low_order = false;
  } else if (name == "best") {
    settings.lpc_orders_tried = kelbo::flac::k_max_lpc_order;
    settings.coefficient_bits = 15;
  } else if (name != "default") {
    std::size_t at = 0;
    while (at < name.size()) {
      const std::size_t end = std::min(name.find(',', at), name.size());
      const std::string item = name.substr(at, end - at);
      const std::size_t equals = item.find('=');
      const std::string key = item.substr(0, equals);
      const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
      const int number = whole_number(value.c_str());
      if (key == "order") {
        settings.max_lpc_order = number;
      } else if (key == "tried") {
        settings.lpc_orders_tried = number;
      } else if (key == "bits") {
        settings.coefficient_bits = number;
      } else if (key == "partition") {
        settings.max_partition_order = number;
      } else if (key == "stereo") {
        settings.estimate_stereo = value == "estimate";
      } else if (key == "windows") {
        settings.windows = number;
      } else if (key == "precision") {
        settings.precision_search = value == "yes";
      } else if (key == "low") {
        settings.low_order = value == "yes";
      } else if (key == "block") {
        settings.block_frames = number;
      } else if (key == "margin") {
        settings.stereo_margin_percent = number / 10.0;
      } else if (key == "stretches") {
        settings.trial_stretches = number;
      }
      at = end + 1;
    }
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: flac_encode ARCHIVE OUTPUT_DIR [flac|wav] [PASSES] [THREADS] [PRESET]\n");
    return 2;
  }
  const std::string output_dir = argv[2];
  const bool wav = argc > 3 && std::string(argv[3]) == "wav";
  const int passes = argc > 4 ? whole_number(argv[4]) : 2;
  const int threads = argc > 5 ? whole_number(argv[5]) : kelbo::k_track_count;
  const kelbo::flac::EncoderSettings settings = preset(argc > 6 ? argv[6] : "default");
  const int archive_fd = open(argv[1], O_RDONLY);
  if (archive_fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  FileArchive archive(archive_fd);

  std::vector<int64_t> sizes(kelbo::k_track_count, -1);
  std::atomic<int> next_track{0};
  const auto start = std::chrono::steady_clock::now();
  const auto worker = [&] {
    std::vector<std::byte> scratch(kelbo::k_piece_bytes);
    for (int track = next_track++; track < kelbo::k_track_count; track = next_track++) {
      const std::string path =
          output_dir + "/vesk_0" + std::to_string(track + 1) + (wav ? ".wav" : ".flac");
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) {
        continue;
      }
      FileOutput output(fd);
      const std::unique_ptr<kelbo::AudioSink> sink =
          wav ? kelbo::make_wav_sink(output) : kelbo::flac::make_flac_sink(output, settings);
      const kelbo::TrackPlan plan = kelbo::plan_track(track, {passes, {}, false});
      const kelbo::CopyResult result = kelbo::render_track(plan, archive, *sink, {scratch, {}});
      if (result.status.ok()) {
        sizes[static_cast<std::size_t>(track)] = lseek(fd, 0, SEEK_END);
      }
      close(fd);
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back(worker);
  }
  for (std::thread& t : pool) {
    t.join();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int64_t total = 0;
  for (int track = 0; track < kelbo::k_track_count; ++track) {
    std::printf("track %d: %lld bytes\n", track + 1,
                static_cast<long long>(sizes[static_cast<std::size_t>(track)]));
    if (sizes[static_cast<std::size_t>(track)] < 0) {
      return 1;
    }
    total += sizes[static_cast<std::size_t>(track)];
  }
  std::printf("total: %lld bytes in %.3f s\n", static_cast<long long>(total), seconds);
  return 0;
}
