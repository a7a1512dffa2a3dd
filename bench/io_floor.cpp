// The I/O floor of a whole run: the files kelbo2wav writes for the same
// settings (same size, same layout, taken from the same track plan), written
// the cheapest way Linux offers and with no fade arithmetic, so that the
// benchmark can say how far the tool is from what the disk and the kernel
// allow.
//
// One thread per selected track. Each opens an unnamed temporary file in the
// output directory (O_TMPFILE; a named one where the filesystem refuses),
// reserves the file's size with fallocate(FALLOC_FL_KEEP_SIZE), writes the
// WAV header, moves every span of the plan from the archive into the file
// with splice(2) through its own 1 MiB pipe (faded spans too, unscaled),
// appends the sampler chunk when the plan has a loop, then links the file
// under a temporary name and renames it over vesk_NN.wav.
//
//   io_floor [--archive=PATH] [--output-dir=DIR] [--loop-points] [SETTINGS...]
//
// The arguments are read by the tool's own parser. --jobs is accepted and
// ignored (the floor always runs one thread per track); --list, --output
// and --format=flac are refused. No checks beyond the system's answers: a
// failure names the track, the step and the reason, and the exit status is 1.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "cli/options.h"
#include "extract/formats/wav/wav_header.h"
#include "extract/formats/wav/wav_sink.h"
#include "extract/plan/plan.h"
#include "extract/plan/track_table.h"

namespace {

using kelbo::TrackPlan;

// The pipe each track moves its spans through, and the most one splice call
// moves: 1 MiB, so that a span of tens of megabytes takes a few dozen calls.
constexpr int k_pipe_bytes = 1 << 20;
static_assert(k_pipe_bytes == 1'048'576);

std::error_code last_error() { return {errno, std::generic_category()}; }

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  [[nodiscard]] int get() const { return descriptor_; }
  // Closes now and says what close said.
  [[nodiscard]] std::error_code close() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return ::close(descriptor) == 0 ? std::error_code() : last_error();
  }

 private:
  int descriptor_;
};

// Why one track was not written: the step that failed and the system's reason.
struct TrackError {
  const char* step = nullptr;  // null: written
  std::error_code reason;
};

// Writes all of `bytes` at the file position.
std::error_code write_all(int descriptor, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// Appends archive bytes [from_byte, to_byte) at `output`'s position, moved
// through the pipe without passing through this process's memory. An archive
// that ends before to_byte is an error (no_message_available).
std::error_code splice_span(int archive, int64_t from_byte, int64_t to_byte, int pipe_read,
                            int pipe_write, int output) {
  loff_t archive_offset = from_byte;
  while (archive_offset < to_byte) {
    const auto wanted_bytes =
        static_cast<std::size_t>(std::min<int64_t>(k_pipe_bytes, to_byte - archive_offset));
    const ssize_t filled = ::splice(archive, &archive_offset, pipe_write, nullptr, wanted_bytes, 0);
    if (filled < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    if (filled == 0) {
      return std::make_error_code(std::errc::no_message_available);
    }
    auto pipe_bytes = static_cast<std::size_t>(filled);
    while (pipe_bytes > 0) {
      const ssize_t drained = ::splice(pipe_read, nullptr, output, nullptr, pipe_bytes, 0);
      if (drained < 0) {
        if (errno == EINTR) {
          continue;
        }
        return last_error();
      }
      pipe_bytes -= static_cast<std::size_t>(drained);
    }
  }
  return {};
}

// Opens a new file for writing in `dir`: unnamed (O_TMPFILE) where the
// filesystem allows, otherwise created as `temporary_path` (and `named` is
// set). Returns the descriptor, or -1 with errno set.
int open_temporary(const std::string& dir, const std::string& temporary_path, bool& named) {
  const int unnamed = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (unnamed >= 0) {
    return unnamed;
  }
  // Filesystems without unnamed files answer EOPNOTSUPP, kernels before 3.11
  // EISDIR; any other refusal the named file will meet again and report.
  named = true;
  ::unlink(temporary_path.c_str());  // a stale name left by a killed run
  return ::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// Writes one track's file and gives it its final name.
TrackError write_track(int archive, const std::string& output_dir, int index,
                       const kelbo::RenderSettings& settings) {
  const TrackPlan plan = kelbo::plan_track(index, settings);
  const std::string name(kelbo::k_output_names[static_cast<std::size_t>(index)]);
  const std::string final_path = output_dir + "/" + name;
  // A name of our own beside the final one, so that the rename stays in one directory.
  const std::string temporary_path =
      output_dir + "/." + name + ".floor-" + std::to_string(::getpid());

  bool named = false;
  Descriptor output(open_temporary(output_dir, temporary_path, named));
  if (output.get() < 0) {
    return {"create", last_error()};
  }
  // Best effort, as in the tool: a refusal leaves the writes to find out.
  (void)::fallocate(output.get(), FALLOC_FL_KEEP_SIZE, 0, *kelbo::wav_file_bytes(plan));

  const kelbo::WavHeader header(plan.data_bytes,
                                plan.loop ? int64_t{kelbo::k_smpl_chunk_bytes} : int64_t{0});
  if (const std::error_code error = write_all(output.get(), header.bytes())) {
    return {"write the header", error};
  }

  std::array<int, 2> pipe_ends{};
  if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) {
    return {"create the pipe", last_error()};
  }
  const Descriptor pipe_read(pipe_ends[0]);
  const Descriptor pipe_write(pipe_ends[1]);
  if (::fcntl(pipe_write.get(), F_SETPIPE_SZ, k_pipe_bytes) < 0) {
    return {"enlarge the pipe", last_error()};
  }
  for (const kelbo::Span& span : plan.spans()) {
    if (const std::error_code error =
            splice_span(archive, span.from_byte, span.to_byte, pipe_read.get(), pipe_write.get(),
                        output.get())) {
      return {"move a span", error};
    }
  }

  if (plan.loop) {
    std::array<std::byte, kelbo::k_smpl_chunk_bytes> chunk{};
    kelbo::write_smpl_chunk(chunk, *plan.loop);
    if (const std::error_code error = write_all(output.get(), chunk)) {
      return {"write the sampler chunk", error};
    }
  }

  if (!named) {
    // An unnamed file gets a name through its /proc link; a stale name
    // left by a killed run is removed first.
    const std::string self_link = "/proc/self/fd/" + std::to_string(output.get());
    ::unlink(temporary_path.c_str());
    if (::linkat(AT_FDCWD, self_link.c_str(), AT_FDCWD, temporary_path.c_str(),
                 AT_SYMLINK_FOLLOW) != 0) {
      return {"name the file", last_error()};
    }
  }
  if (const std::error_code error = output.close()) {
    ::unlink(temporary_path.c_str());
    return {"close", error};
  }
  if (::rename(temporary_path.c_str(), final_path.c_str()) != 0) {
    const std::error_code error = last_error();
    ::unlink(temporary_path.c_str());
    return {"rename", error};
  }
  return {};
}

int usage(const char* problem) {
  std::fprintf(stderr,
               "io_floor: %s\nusage: io_floor [--archive=PATH] [--output-dir=DIR] "
               "[--loop-points] [SETTINGS...]\n",
               problem);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using kelbo::OutputFormat;
  using kelbo::cli::Action;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const kelbo::cli::CommandLine command = kelbo::cli::parse_command_line(arguments);
  if (command.usage_error.kind != kelbo::cli::UsageError::Kind::none) {
    return usage("cannot read the long options");
  }
  if (command.action != Action::extract || command.format != OutputFormat::wav ||
      !command.output_path.empty()) {
    return usage("writes WAV files under their own names only");
  }
  if (kelbo::cli::check_options(command.options) != kelbo::cli::SettingError::none) {
    return usage("a setting is out of range");
  }
  const kelbo::cli::Selection selection =
      kelbo::cli::decode_options(command.options, command.loop_points);
  const std::string output_dir = command.output_dir.empty() ? "." : command.output_dir;

  const Descriptor archive(::open(command.archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (archive.get() < 0) {
    std::fprintf(stderr, "io_floor: %s: %s\n", command.archive_path.c_str(),
                 last_error().message().c_str());
    return 1;
  }

  const int first = selection.tracks.first_index;
  std::vector<TrackError> errors(static_cast<std::size_t>(selection.tracks.count()));
  {
    std::vector<std::thread> threads;
    for (int index = first; index < selection.tracks.end_index; ++index) {
      threads.emplace_back([&, index] {
        errors[static_cast<std::size_t>(index - first)] =
            write_track(archive.get(), output_dir, index, selection.render);
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }

  int status = 0;
  for (std::size_t slot = 0; slot < errors.size(); ++slot) {
    if (errors[slot].step != nullptr) {
      std::fprintf(stderr, "io_floor: %s: cannot %s: %s\n",
                   kelbo::k_output_names[slot + static_cast<std::size_t>(first)].data(),
                   errors[slot].step, errors[slot].reason.message().c_str());
      status = 1;
    }
  }
  return status;
}
