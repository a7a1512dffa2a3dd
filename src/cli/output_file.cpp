/*
 * Writes an output under a temporary name and moves it to its final name at the end. open() must
 * succeed before the caller writes or calls commit(). Both commit()'s failure paths and the
 * destructor go through discard(), which acts only on what file_ and temporary_path_ still hold.
 */
#include "cli/output_file.h"

#include <cerrno>
#include <string>
#include <utility>

#include "cli/platform_files.h"

namespace kelbo::cli {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Temporary names tried, in order: NAME.part, NAME.part2, ... A name that is
// already taken (another run, or a leftover of a killed one) is skipped.
constexpr int k_temporary_name_attempts = 100;

}  // namespace

PendingOutput::PendingOutput(std::filesystem::path final_path)
    : final_path_(std::move(final_path)) {}

PendingOutput::~PendingOutput() { discard(); }

std::error_code PendingOutput::open() {
  std::error_code error;
  for (int attempt = 1; attempt <= k_temporary_name_attempts; ++attempt) {
    std::filesystem::path candidate = final_path_;
    candidate += attempt == 1 ? ".part" : ".part" + std::to_string(attempt);
    errno = 0;
    file_ = create_new_file(candidate);
    if (file_ != nullptr) {
      // Recorded only once created, so discard() never removes a file another run owns.
      temporary_path_ = std::move(candidate);
      return {};
    }
    error = last_error();
    // Only a taken name is worth another try.
    if (error != std::errc::file_exists) {
      return error;
    }
  }
  return error;
}

PendingOutput::CommitResult PendingOutput::commit() {
  errno = 0;
  const bool flushed = std::fflush(file_) == 0;
  // Read before fclose, which may change errno.
  std::error_code error = last_error();
  errno = 0;
  const bool closed = std::fclose(file_) == 0;
  // fclose ends the stream even when it fails, so discard() must not close it again.
  file_ = nullptr;
  if (flushed && !closed) {
    error = last_error();
  }
  if (!flushed || !closed) {
    discard();
    return {CommitStep::write, error};
  }
  error = replace_file(temporary_path_, final_path_);
  if (error) {
    discard();
    return {CommitStep::replace, error};
  }
  // The temporary name is gone, so the destructor has nothing to remove.
  temporary_path_.clear();
  return {CommitStep::write, {}};
}

void PendingOutput::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporary_path_, ignored);
    temporary_path_.clear();
  }
}

}  // namespace kelbo::cli
