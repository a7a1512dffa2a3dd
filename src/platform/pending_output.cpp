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

// Follows `path` (from `base`) through symbolic links to the file it names,
// or the name a new file would get (the end of a dangling link): the folder
// that holds it (`base`, or one opened into `opened`) and its name there,
// empty where the path ends in a folder. A relative link is read from the
// folder holding the link. A link to an open file is not followed
// (open_file_link_error), nor one that another user planted in a sticky
// world-writable folder (link_owner_error), at the end or on the way.
std::error_code resolve_links(const Directory& base, const fs::path& path, Directory& opened,
                              const Directory*& folder, fs::path& name) {
  folder = &base;
  name = path;
  for (int depth = 0; depth <= k_max_link_depth; ++depth) {
    if (const fs::path parent = name.parent_path(); !parent.empty()) {
      Directory next;
      if (const std::error_code error =
              Directory::open(*folder, parent, MissingFolders::refused, next)) {
        return error;
      }
      opened = std::move(next);
      folder = &opened;
      name = name.filename();
    }
    if (name.empty()) {
      return {};
    }
    std::error_code error;
    const fs::file_type type = os::entry_type(*folder, name, os::Follow::none, error);
    if (error) {
      return error;
    }
    if (type != fs::file_type::symlink) {
      return {};  // an existing file, or nothing yet: creating it will tell why, if it cannot be
    }
    if (linux_only::holds_open_file_links(*folder)) {
      return open_file_link_error();
    }
    if (const std::error_code refused = os::may_follow_link(*folder, name)) {
      return refused;
    }
    fs::path text;
    if (const std::error_code unread = os::read_link(*folder, name, text)) {
      return unread;
    }
    name = std::move(text);  // from the link's folder, or absolute
  }
  return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

// What the name `name` in `folder` is, followed through links, as a place
// for an output.
OutputTarget target_type(const Directory& folder, const fs::path& name) {
  if (name.empty()) {
    return OutputTarget::directory;
  }
  std::error_code ignored;  // a name that cannot be looked at is left to creating the file
  switch (os::entry_type(folder, name, os::Follow::links, ignored)) {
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

}  // namespace

OutputTarget output_target(const fs::path& path) {
  if (os::names_device(path)) {
    return OutputTarget::not_regular_file;
  }
  Directory opened;
  const Directory* folder = nullptr;
  fs::path name;
  const std::error_code error = resolve_links(Directory::current(), path, opened, folder, name);
  if (error == open_file_link_error()) {
    return OutputTarget::open_file_link;
  }
  if (error) {
    return OutputTarget::file;  // left to creating the file, which says why
  }
  return target_type(*folder, name);
}

int remove_leftovers(const Directory& folder) {
  int removed = 0;
  os::for_each_name(folder, [&](const fs::path& name) {
    if (is_temporary_name(name) && os::remove_if_unheld(folder, name)) {
      ++removed;
    }
  });
  return removed;
}

PendingOutput::PendingOutput(std::filesystem::path final_path, FastPath fast_path)
    : PendingOutput(Directory::current(), std::move(final_path), fast_path) {}

PendingOutput::PendingOutput(const Directory& base, std::filesystem::path final_path,
                             FastPath fast_path)
    : base_(&base), final_path_(std::move(final_path)), fast_path_(fast_path) {}

PendingOutput::~PendingOutput() { discard(); }

Status PendingOutput::open() {
  discard();
  unnamed_ = false;
  committed_ = false;
  if (const std::error_code error =
          resolve_links(*base_, final_path_, opened_, folder_, target_name_)) {
    folder_ = nullptr;
    if (error == open_file_link_error()) {
      return Status::replace_error(error);
    }
    if (error.category() == link_owner_error(0).category()) {
      return Status::unsafe_link(error);
    }
    return Status::create_error(error);
  }
  const OutputTarget existing = target_type(*folder_, target_name_);
  if (existing == OutputTarget::directory) {
    return Status::replace_error(std::make_error_code(std::errc::is_a_directory));
  }
  if (existing == OutputTarget::not_regular_file ||
      os::names_device(folder_->path_of(target_name_))) {
    return Status::replace_error(not_a_regular_file_error());
  }
  if (protected_file_ && os::is_same_file(*folder_, target_name_, *protected_file_)) {
    return Status::replace_error(is_the_archive_error());
  }
  if (fast_path_ == FastPath::allowed) {
    const std::error_code error = linux_only::open_unnamed(*folder_, os::NewFile::output, file_);
    if (!error) {
      unnamed_ = true;
      os::hold(file_.descriptor());  // before it ever has a name
    } else if (error != std::errc::not_supported) {
      return Status::create_error(error);
    }
  }
  if (!file_.is_open()) {
    if (const std::error_code error = create_named()) {
      return Status::create_error(error);
    }
  }
  os::keep_attributes(*folder_, target_name_, file_.descriptor());
  return {};
}

std::error_code PendingOutput::create_named() {
  std::error_code error;
  for (int attempt = 0; attempt < k_temporary_name_attempts; ++attempt) {
    fs::path candidate = temporary_name();
    error = os::create_exclusive(*folder_, candidate, os::NewFile::output, file_);
    if (!error) {
      os::hold(file_.descriptor());
      if (!os::still_named(*folder_, candidate, file_.descriptor())) {
        (void)file_.close();
        continue;
      }
      temporary_name_ = std::move(candidate);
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
  std::error_code error = linux_only::link_unnamed(file_.descriptor(), *folder_, target_name_);
  if (!error) {
    if (Status closed = file_.close(); !closed.ok()) {
      os::remove_name(*folder_, target_name_);  // this run made the name, a moment ago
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
    fs::path candidate = temporary_name();
    error = linux_only::link_unnamed(file_.descriptor(), *folder_, candidate);
    if (!error) {
      temporary_name_ = std::move(candidate);
      break;
    }
    if (error != std::errc::file_exists) {
      break;
    }
  }
  if (error) {
    return Status::replace_error(error);
  }
  return close_and_rename(Replace::existing);
}

Status PendingOutput::commit_named(Replace replace) {
  if (const std::error_code error = os::before_naming(*folder_, target_name_, file_.descriptor())) {
    return Status::replace_error(error);
  }
  return close_and_rename(replace);
}

Status PendingOutput::close_and_rename(Replace replace) {
  // The file is closed first, so that a failure to write its last bytes
  // (which close may be the one to say) keeps it from the final name. A
  // second descriptor keeps it held until it has that name.
  const FileHandle held = os::duplicate(file_.descriptor());
  if (Status closed = file_.close(); !closed.ok()) {
    return closed;
  }
  const std::error_code error =
      replace == Replace::existing
          ? os::rename_replacing(*folder_, temporary_name_, target_name_)
          : os::rename_not_replacing(*folder_, temporary_name_, target_name_);
  if (error) {
    return Status::replace_error(error);
  }
  temporary_name_.clear();
  return {};
}

bool PendingOutput::final_exists() const {
  std::error_code unseen;
  const fs::file_type type = os::entry_type(*base_, final_path_, os::Follow::links, unseen);
  return !unseen && type != fs::file_type::not_found;
}

void PendingOutput::discard() {
  (void)file_.close();
  if (!temporary_name_.empty()) {
    os::remove_name(*folder_, temporary_name_);
    temporary_name_.clear();
  }
}

}  // namespace kelbo::platform
