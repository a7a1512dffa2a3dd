// libFuzzer target: whole argument vectors through parsing, the range checks
// and the texts built from them. The input is the arguments separated by NUL
// bytes (an argument can never contain one). Any broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "extract/formats/wav/wav_sink.h"
#include "extract/plan/plan.h"

namespace {

void require(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

}  // namespace

// libFuzzer calls this name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> arguments;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    arguments.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  if (size == 0) {
    arguments.clear();
  }

  using kelbo::cli::SettingError;
  // Through the long options too, as the tool reads its arguments.
  const kelbo::RunOptions options = kelbo::cli::parse_command_line(arguments).options;
  const SettingError error = kelbo::cli::check_options(options);
  if (error == SettingError::none) {
    require(options.repeat >= 1 && options.repeat <= 10);
    require(options.fade >= -30 && options.fade <= 30);
    require(options.pattern >= 0 && options.pattern <= 3);
    require(options.first_track >= 0 && options.last_track <= 7);
    // Every selected track's plan is whole: its spans add up to its audio,
    // and the file's size fits the header's 32-bit fields.
    const kelbo::cli::Selection selection = kelbo::cli::decode_options(options, true);
    for (int index = selection.tracks.first_index; index < selection.tracks.end_index; ++index) {
      const kelbo::TrackPlan plan = kelbo::plan_track(index, selection.render);
      int64_t bytes = 0;
      for (const kelbo::Span& span : plan.spans()) {
        require(span.from_byte < span.to_byte && span.to_byte <= kelbo::k_archive_bytes);
        bytes += span.byte_count();
      }
      require(bytes == plan.data_bytes && *kelbo::wav_file_bytes(plan) <= 0xFFFFFFFFLL);
    }
  } else {
    const std::string_view message = kelbo::cli::setting_error_message(error);
    require(!message.empty() && message.back() == '\n');
  }
  // The summary holds every setting whole, whatever values they have.
  const std::string summary = kelbo::cli::summary_line(options);
  require(summary.starts_with("track=") && summary.back() == '\n');
  return 0;
}
