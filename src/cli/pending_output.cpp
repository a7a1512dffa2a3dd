// Minimal POSIX file layer (reads, writes, a named temporary file); the full platform layer
// replaces it.
#include "cli/pending_output.h"
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
namespace kelbo::cli {
PendingOutput::PendingOutput(std::filesystem::path p, FastPath f)
    : final_path_(std::move(p)), fast_path_(f) {}
PendingOutput::~PendingOutput() { discard(); }
std::error_code PendingOutput::open() {
  temporary_path_ = final_path_;
  temporary_path_ += ".part";
  int d = ::open(temporary_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (d < 0) {
    temporary_path_.clear();
    return {errno, std::generic_category()};
  }
  file_ = FileHandle(d);
  return {};
}
void PendingOutput::reserve(int64_t) {}
PendingOutput::CommitResult PendingOutput::commit(Replace replace) {
  if (auto e = file_.close()) {
    discard();
    return {e, CommitStep::write};
  }
  if (replace == Replace::never) {
    if (::link(temporary_path_.c_str(), final_path_.c_str()) != 0) {
      std::error_code e(errno, std::generic_category());
      discard();
      return {e, CommitStep::replace};
    }
    discard();
    return {};
  }
  if (::rename(temporary_path_.c_str(), final_path_.c_str()) != 0) {
    std::error_code e(errno, std::generic_category());
    discard();
    return {e, CommitStep::replace};
  }
  temporary_path_.clear();
  return {};
}
bool PendingOutput::final_exists() const {
  std::error_code e;
  return std::filesystem::exists(final_path_, e);
}
void PendingOutput::discard() {
  (void)file_.close();
  if (!temporary_path_.empty()) {
    ::unlink(temporary_path_.c_str());
    temporary_path_.clear();
  }
}
}  // namespace kelbo::cli
