// The run driver: settings, archive, then one output file per selected track.
#pragma once

namespace kelbo::cli {

// Exit statuses. An interrupted run exits with 128 + the signal number.
enum class ExitStatus : int {
  success = 0,      // every selected track was written completely
  failure = 1,      // the archive or an output file failed; see standard error
  bad_setting = 2,  // a setting was out of range; nothing was opened
};
inline constexpr int k_signal_exit_base = 128;

// Runs the tool on the argument vector as main receives it.
int run(int argc, const char* const* argv);

}  // namespace kelbo::cli
