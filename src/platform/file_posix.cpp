// The file layer on POSIX systems (Linux, macOS, the BSDs).
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/linux_only.h"
#include "platform/os_file.h"
#include "platform/system_error.h"
#include "platform/write_loop.h"

namespace kelbo::platform {

namespace {

// The owner of a link that is not followed, named by the account database
// where it knows the id.
class LinkOwnerCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "kelbo2wav link owner"; }
  [[nodiscard]] std::string message(int code) const override {
    const int owner_id = code - 1;  // see link_owner_error
    std::string owner = "uid " + std::to_string(owner_id);
    passwd entry{};
    passwd* found = nullptr;
    char names[1024];
    if (::getpwuid_r(static_cast<uid_t>(owner_id), &entry, names, sizeof names, &found) == 0 &&
        found != nullptr) {
      owner = std::string(found->pw_name) + " (" + owner + ")";
    }
    return "a symbolic link owned by " + owner +
           " in a sticky world-writable directory, not followed";
  }
};

}  // namespace

std::error_code link_owner_error(uint32_t owner_id) {
  static const LinkOwnerCategory category;
  // One more than the id: an error_code of value 0 would mean no error (and
  // root's id is 0).
  return {static_cast<int>(owner_id) + 1, category};
}

bool is_shortage(std::error_code reason) {
  if (reason.category() != std::generic_category()) {
    return false;
  }
  const int code = reason.value();
  return code == ENOSPC || code == EDQUOT || code == EMFILE || code == ENFILE || code == ENOMEM;
}

// --- FileHandle -------------------------------------------------------------

Status FileHandle::close() {
  if (descriptor_ < 0) {
    return {};
  }
  // Not retried on EINTR: Linux has released the descriptor by then, and a
  // second close could close a descriptor another thread has just opened.
  if (::close(std::exchange(descriptor_, -1)) != 0) {
    return Status::write_error(last_errno_error());
  }
  return {};
}

// --- Reading and writing ----------------------------------------------------

Status open_for_reading(const std::filesystem::path& path, FileHandle& file) {
  // O_NONBLOCK: a FIFO with no writer opens at once instead of waiting for
  // one, and is refused below with every other file that is not regular.
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    return Status::read_error(last_errno_error());
  }
  FileHandle opened(descriptor);
  // O_RDONLY opens a directory without complaint; reading it would not.
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    return Status::read_error(last_errno_error());
  }
  if (S_ISDIR(status.st_mode)) {
    return Status::read_error(std::make_error_code(std::errc::is_a_directory));
  }
  // A device never ends (/dev/zero) or cannot be read at positions, and a
  // FIFO neither: the archive is a regular file.
  if (!S_ISREG(status.st_mode)) {
    return Status::read_error(not_a_regular_file_error());
  }
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Status::read_error(last_errno_error());
  }
  file = std::move(opened);
  return {};
}

Status file_identity(int descriptor, FileIdentity& identity) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    return Status::read_error(last_errno_error());
  }
  identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  return {};
}

bool is_same_file(const std::filesystem::path& path, const FileIdentity& identity) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 &&
         FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)} ==
             identity;
}

Status file_size(int descriptor, int64_t& bytes) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    return Status::read_error(last_errno_error());
  }
  bytes = static_cast<int64_t>(status.st_size);
  return {};
}

Status read_at(int descriptor, int64_t byte_offset, std::span<std::byte> buffer,
               std::size_t& bytes_read) {
  bytes_read = 0;
  if (byte_offset < 0) {
    return Status::read_error(std::make_error_code(std::errc::invalid_argument));
  }
  while (bytes_read < buffer.size()) {
    const ssize_t got_bytes =
        ::pread(descriptor, buffer.data() + bytes_read, buffer.size() - bytes_read,
                static_cast<off_t>(byte_offset) + static_cast<off_t>(bytes_read));
    if (got_bytes < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Status::read_error(last_errno_error());
    }
    if (got_bytes == 0) {
      return {};  // the end of the file
    }
    bytes_read += static_cast<std::size_t>(got_bytes);
  }
  return {};
}

Status write_all(int descriptor, std::span<const std::byte> bytes, StopToken stop) {
  return write_fully(
      bytes, stop,
      [&](std::span<const std::byte> rest, std::size_t /*written_bytes*/, std::size_t& put_bytes) {
        const ssize_t put = ::write(descriptor, rest.data(), rest.size());
        put_bytes = put > 0 ? static_cast<std::size_t>(put) : 0;
        return put < 0 ? last_errno_error() : std::error_code();
      });
}

Status write_at(int descriptor, int64_t byte_offset, std::span<const std::byte> bytes) {
  if (byte_offset < 0) {
    return Status::write_error(std::make_error_code(std::errc::invalid_argument));
  }
  return write_fully(
      bytes, {},
      [&](std::span<const std::byte> rest, std::size_t written_bytes, std::size_t& put_bytes) {
        const ssize_t put =
            ::pwrite(descriptor, rest.data(), rest.size(),
                     static_cast<off_t>(byte_offset) + static_cast<off_t>(written_bytes));
        put_bytes = put > 0 ? static_cast<std::size_t>(put) : 0;
        return put < 0 ? last_errno_error() : std::error_code();
      });
}

// --- What the pending output and the scratch file are built on --------------

namespace os {

uint64_t process_id() { return static_cast<uint64_t>(::getpid()); }

std::error_code create_exclusive(const Directory& directory, const std::filesystem::path& name,
                                 NewFile kind, FileHandle& file) {
  // O_CREAT | O_EXCL fails on any existing name, a symbolic link included.
  const int descriptor = kind == NewFile::scratch
                             ? ::openat(directory.descriptor(), name.c_str(),
                                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                             : ::openat(directory.descriptor(), name.c_str(),
                                        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    return last_errno_error();
  }
  file = FileHandle(descriptor);
  return {};
}

std::error_code forget_scratch_name(const Directory& directory, const std::filesystem::path& name) {
  return ::unlinkat(directory.descriptor(), name.c_str(), 0) == 0 ? std::error_code()
                                                                  : last_errno_error();
}

void remove_name(const Directory& directory, const std::filesystem::path& name) {
  (void)::unlinkat(directory.descriptor(), name.c_str(), 0);
}

std::error_code rename_replacing(const Directory& directory, const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  return ::renameat(directory.descriptor(), from.c_str(), directory.descriptor(), to.c_str()) == 0
             ? std::error_code()
             : last_errno_error();
}

std::error_code rename_not_replacing(const Directory& directory, const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  if (const std::error_code error = linux_only::rename_no_replace(directory, from, to);
      error != std::errc::not_supported) {
    return error;
  }
  // A filesystem without an exclusive rename: a hard link is exclusive too.
  if (::linkat(directory.descriptor(), from.c_str(), directory.descriptor(), to.c_str(), 0) != 0) {
    return last_errno_error();
  }
  remove_name(directory, from);  // the output is in place; a stray second name is harmless
  return {};
}

void hold(int descriptor) {
  int result = 0;
  do {
    result = ::flock(descriptor, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
}

bool still_named(const Directory& directory, const std::filesystem::path& name, int descriptor) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(descriptor, &opened) == 0 &&
         ::fstatat(directory.descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

bool remove_if_unheld(const Directory& directory, const std::filesystem::path& name) {
  // O_NONBLOCK: whatever planted the name (a FIFO) cannot hang the open;
  // O_NOFOLLOW: a link is never followed to something else to remove.
  const int descriptor = ::openat(directory.descriptor(), name.c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    return false;
  }
  const FileHandle file(descriptor);
  struct stat opened {};
  if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    return false;  // not a file, or a live writer holds it
  }
  // The name must still lead to the file just locked.
  struct stat named {};
  if (::fstatat(directory.descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    return false;
  }
  return ::unlinkat(directory.descriptor(), name.c_str(), 0) == 0;
}

// The new file takes the replaced file's owner and group (where this
// process may give them; a user may still give a group it belongs to) and
// its permission bits. The set-id bits are left off: they mean nothing on
// audio, and are unsafe on a file whose owner could not be kept.
void keep_attributes(const Directory& directory, const std::filesystem::path& old_name,
                     int descriptor) {
  struct stat old_file {};
  if (::fstatat(directory.descriptor(), old_name.c_str(), &old_file, 0) != 0 ||
      !S_ISREG(old_file.st_mode)) {
    return;  // a new file: 0666 less the umask
  }
  struct stat new_file {};
  if (::fstat(descriptor, &new_file) == 0 &&
      (new_file.st_uid != old_file.st_uid || new_file.st_gid != old_file.st_gid)) {
    if (::fchown(descriptor, old_file.st_uid, old_file.st_gid) != 0) {
      // Not allowed to give the file away: keep at least the group, where
      // that is allowed. Best effort either way.
      const bool group_kept = ::fchown(descriptor, static_cast<uid_t>(-1), old_file.st_gid) == 0;
      static_cast<void>(group_kept);
    }
  }
  (void)::fchmod(descriptor, old_file.st_mode & 0777);
}

std::error_code before_naming(const Directory& /*directory*/,
                              const std::filesystem::path& /*old_name*/, int /*descriptor*/) {
  return {};
}

FileHandle duplicate(int descriptor) { return FileHandle(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0)); }

bool names_device(const std::filesystem::path& /*path*/) { return false; }

}  // namespace os
}  // namespace kelbo::platform
