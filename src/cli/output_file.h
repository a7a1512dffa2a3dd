// An output file that appears under its final name only once it is complete.
#pragma once

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kelbo::cli {

// Writes go to a new temporary file beside the final path; commit() flushes
// and closes it and renames it over the final path. Until then any existing
// file of the final name is untouched, and a pending output that is never
// committed (a failure, an interrupt) removes its temporary file.
class PendingOutput {
 public:
  explicit PendingOutput(std::filesystem::path final_path);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Creates the temporary file; on success file() is open for binary writing.
  [[nodiscard]] std::error_code open();
  [[nodiscard]] std::FILE* file() const { return file_; }

  enum class CommitStep { write, replace };
  struct [[nodiscard]] CommitResult {
    CommitStep failed_step;
    std::error_code error;
  };
  // Flushes, closes and renames into place. On failure the temporary file is
  // removed and the final path keeps what it had.
  CommitResult commit();

 private:
  void discard();

  std::filesystem::path final_path_;
  std::filesystem::path temporary_path_;
  std::FILE* file_ = nullptr;
};

}  // namespace kelbo::cli
