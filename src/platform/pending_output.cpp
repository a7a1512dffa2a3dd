#include "platform/pending_output.h"

#include <utility>

#include "platform/linux_only.h"
#include "platform/os_file.h"
#include "platform/system_error.h"
#include "platform/temporary_name.h"

namespace kelbo::platform {
namespace {
namespace fs = std::filesystem;

// The most symbolic links followed from the final path to the file it
// names, as the kernel allows in one path (Linux's MAXSYMLINKS); one more
// is a loop (ELOOP).
constexpr int k_max_link_depth = 40;

// Follows `path` through symbolic links to the file it names, or the name a
// new file would get (the end of a dangling link). A relative link is read
// from the directory holding the link. A link to an open file is not
// followed (open_file_link_error), nor one that another user planted in a
// sticky world-writable directory (link_owner_error).
std::error_code resolve_links(const fs::path& path, fs::path& target) {
  fs::path current = path;
  for (int depth = 0; depth <= k_max_link_depth; ++depth) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(current, error);
    if (status.type() == fs::file_type::not_found) {
      target = std::move(current);  // creating it will tell why, if it cannot be
      return {};
    }
    if (error) {
      return error;
    }
    if (status.type() != fs::file_type::symlink) {
      target = std::move(current);
      return {};
    }
    if (linux_only::is_open_file_link(current)) {
      return open_file_link_error();
    }
    if (const std::error_code refused = os::may_follow_link(current)) {
      return refused;
    }
    const fs::path link = fs::read_symlink(current, error);
    if (error) {
      return error;
    }
    current = current.parent_path() / link;  // an absolute link replaces the whole path
  }
  return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

OutputTarget output_target(const fs::path& path) {
  if (os::names_device(path)) {
    return OutputTarget::not_regular_file;
  }
  fs::path target;
  if (resolve_links(path, target) == open_file_link_error()) {
    return OutputTarget::open_file_link;
  }
  std::error_code ignored;  // a path that cannot be looked at is left to creating the file
  switch (fs::status(path, ignored).type()) {
    case fs::file_type::none:
    case fs::file_type::not_found:
    case fs::file_type::regular:
      return OutputTarget::file;
    case fs::file_type::directory:
      return OutputTarget::directory;
    default:
      return OutputTarget::not_regular_file;
  }
}

PendingOutput::PendingOutput(std::filesystem::path final_path, FastPath fast_path)
    : final_path_(std::move(final_path)), fast_path_(fast_path) {}

PendingOutput::~PendingOutput() { discard(); }

Status PendingOutput::open() {
  discard();
  unnamed_ = false;
  committed_ = false;
  if (const std::error_code error = resolve_links(final_path_, target_path_)) {
    if (error == open_file_link_error()) {
      return Status::replace_error(error);
    }
    if (error.category() == link_owner_error(0).category()) {
      return Status::unsafe_link(error);
    }
    return Status::create_error(error);
  }
  const OutputTarget existing = output_target(target_path_);
  if (target_path_.filename().empty() || existing == OutputTarget::directory) {
    return Status::replace_error(std::make_error_code(std::errc::is_a_directory));
  }
  if (existing == OutputTarget::not_regular_file) {
    return Status::replace_error(not_a_regular_file_error());
  }
  if (protected_file_ && is_same_file(target_path_, *protected_file_)) {
    return Status::replace_error(is_the_archive_error());
  }
  if (fast_path_ == FastPath::allowed) {
    const fs::path directory =
        target_path_.parent_path().empty() ? fs::path(".") : target_path_.parent_path();
    const std::error_code error = linux_only::open_unnamed(directory, os::NewFile::output, file_);
    if (!error) {
      unnamed_ = true;
    } else if (error != std::errc::not_supported) {
      return Status::create_error(error);
    }
  }
  if (!file_.is_open()) {
    if (const std::error_code error = create_named()) {
      return Status::create_error(error);
    }
  }
  os::keep_attributes(target_path_, file_.descriptor());
  return {};
}

std::error_code PendingOutput::create_named() {
  std::error_code error;
  for (int attempt = 0; attempt < k_temporary_name_attempts; ++attempt) {
    fs::path candidate = temporary_name(target_path_.parent_path());
    error = os::create_exclusive(candidate, os::NewFile::output, file_);
    if (!error) {
      temporary_path_ = std::move(candidate);
      return {};
    }
    if (error != std::errc::file_exists && error != std::errc::interrupted) {
      return error;
    }
  }
  return error;
}

Status PendingOutput::reserve(int64_t bytes) {
  if (!file_.is_open()) {
    return {};
  }
  if (const std::error_code error = linux_only::reserve_space(file_.descriptor(), bytes)) {
    return Status::write_error(error);
  }
  return {};
}

Status PendingOutput::commit(Replace replace) {
  if (!file_.is_open()) {
    return Status::write_error(std::make_error_code(std::errc::bad_file_descriptor));
  }
  const Status result = unnamed_ ? commit_unnamed(replace) : commit_named(replace);
  if (result.ok()) {
    committed_ = true;
  } else {
    discard();
  }
  return result;
}

Status PendingOutput::commit_unnamed(Replace replace) {
  // Where the name is free, the complete file is linked to it directly, so
  // that it never has any other name. The link is the exclusive step: it
  // fails if the name is taken, also by a file that appeared meanwhile.
  std::error_code error = linux_only::link_unnamed(file_.descriptor(), target_path_);
  if (!error) {
    if (Status closed = file_.close(); !closed.ok()) {
      remove_quietly(target_path_);  // this run made the name, a moment ago
      return closed;
    }
    return {};
  }
  if (replace == Replace::never || error != std::errc::file_exists) {
    return Status::replace_error(error);
  }
  // A link cannot replace a file, so the complete file first gets a unique
  // name of its own, then is renamed over the final one.
  for (int attempt = 0; attempt < k_temporary_name_attempts; ++attempt) {
    fs::path candidate = temporary_name(target_path_.parent_path());
    error = linux_only::link_unnamed(file_.descriptor(), candidate);
    if (!error) {
      temporary_path_ = std::move(candidate);
      break;
    }
    if (error != std::errc::file_exists) {
      break;
    }
  }
  if (error) {
    return Status::replace_error(error);
  }
  if (Status closed = file_.close(); !closed.ok()) {
    return closed;
  }
  if (error = os::rename_replacing(temporary_path_, target_path_); error) {
    return Status::replace_error(error);
  }
  temporary_path_.clear();
  return {};
}

Status PendingOutput::commit_named(Replace replace) {
  if (const std::error_code error = os::before_naming(target_path_, file_.descriptor())) {
    return Status::replace_error(error);
  }
  if (Status closed = file_.close(); !closed.ok()) {
    return closed;
  }
  const std::error_code error = replace == Replace::existing
                                    ? os::rename_replacing(temporary_path_, target_path_)
                                    : os::rename_not_replacing(temporary_path_, target_path_);
  if (error) {
    return Status::replace_error(error);
  }
  temporary_path_.clear();
  return {};
}

bool PendingOutput::final_exists() const {
  std::error_code ignored;
  return fs::exists(final_path_, ignored);
}

void PendingOutput::discard() {
  (void)file_.close();
  if (!temporary_path_.empty()) {
    remove_quietly(temporary_path_);
    temporary_path_.clear();
  }
}

}  // namespace kelbo::platform
