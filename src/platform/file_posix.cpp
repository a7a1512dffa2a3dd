// The file layer on POSIX systems (Linux, macOS, the BSDs).
#include <fcntl.h>
#include <pwd.h>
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

std::error_code create_exclusive(const std::filesystem::path& path, NewFile kind,
                                 FileHandle& file) {
  // O_CREAT | O_EXCL fails on any existing name, a symbolic link included.
  const int descriptor =
      kind == NewFile::scratch
          ? ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
          : ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    return last_errno_error();
  }
  file = FileHandle(descriptor);
  return {};
}

std::error_code forget_scratch_name(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0 ? std::error_code() : last_errno_error();
}

std::error_code rename_replacing(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_errno_error();
}

std::error_code rename_not_replacing(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  if (const std::error_code error = linux_only::rename_no_replace(from, to);
      error != std::errc::not_supported) {
    return error;
  }
  // A filesystem without an exclusive rename: a hard link is exclusive too.
  if (::link(from.c_str(), to.c_str()) != 0) {
    return last_errno_error();
  }
  (void)::unlink(from.c_str());  // the output is in place; a stray second name is harmless
  return {};
}

std::error_code may_follow_link(const std::filesystem::path& link) {
  struct stat link_status {};
  if (::lstat(link.c_str(), &link_status) != 0) {
    return last_errno_error();
  }
  const std::filesystem::path directory =
      link.parent_path().empty() ? std::filesystem::path(".") : link.parent_path();
  struct stat directory_status {};
  if (::stat(directory.c_str(), &directory_status) != 0) {
    return last_errno_error();
  }
  const bool sticky_and_world_writable =
      (directory_status.st_mode & S_ISVTX) != 0 && (directory_status.st_mode & S_IWOTH) != 0;
  if (sticky_and_world_writable && link_status.st_uid != ::geteuid() &&
      link_status.st_uid != directory_status.st_uid) {
    return link_owner_error(static_cast<uint32_t>(link_status.st_uid));
  }
  return {};
}

// The new file takes the replaced file's owner and group (where this
// process may give them; a user may still give a group it belongs to) and
// its permission bits. The set-id bits are left off: they mean nothing on
// audio, and are unsafe on a file whose owner could not be kept.
void keep_attributes(const std::filesystem::path& old_path, int descriptor) {
  struct stat old_file {};
  if (::stat(old_path.c_str(), &old_file) != 0 || !S_ISREG(old_file.st_mode)) {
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

std::error_code before_naming(const std::filesystem::path& /*old_path*/, int /*descriptor*/) {
  return {};
}

bool names_device(const std::filesystem::path& /*path*/) { return false; }

}  // namespace os
}  // namespace kelbo::platform
