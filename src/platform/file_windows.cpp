// The file layer on Windows: the C runtime's descriptors, with ReadFile and
// WriteFile at explicit offsets where several threads share a descriptor.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/os_file.h"
#include "platform/os_headers.h"
#include "platform/system_error.h"
#include "platform/write_loop.h"

namespace kelbo::platform {
namespace {

// The most one _read/_write or ReadFile/WriteFile call is asked to move:
// their counts are int or DWORD, and 1 GiB stays well inside both.
constexpr std::size_t k_max_call_bytes = std::size_t{1} << 30;
static_assert(k_max_call_bytes < static_cast<std::size_t>(INT_MAX));

HANDLE os_handle(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// An OVERLAPPED naming `byte_offset`: on a handle opened for synchronous
// use, ReadFile and WriteFile then work at that offset in one call, which
// is safe when several threads use the handle at once.
OVERLAPPED at_offset(int64_t byte_offset) {
  OVERLAPPED overlapped{};
  const auto offset = static_cast<uint64_t>(byte_offset);
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFF'FFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

// An offset ReadFile or WriteFile on a synchronous handle also moves the
// handle's position. These put it back, so that a descriptor being
// appended to keeps appending where it was.
struct SavedPosition {
  explicit SavedPosition(int descriptor)
      : descriptor_(descriptor), byte_offset_(_lseeki64(descriptor, 0, SEEK_CUR)) {}
  ~SavedPosition() {
    if (byte_offset_ >= 0) {
      _lseeki64(descriptor_, byte_offset_, SEEK_SET);
    }
  }
  SavedPosition(const SavedPosition&) = delete;
  SavedPosition& operator=(const SavedPosition&) = delete;

  int descriptor_;
  int64_t byte_offset_;  // negative where the descriptor cannot seek
};

}  // namespace

namespace {

// Windows has no sticky directories, so this reason is never given there;
// it exists for the callers that test for it.
class LinkOwnerCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "kelbo2wav link owner"; }
  [[nodiscard]] std::string message(int /*owner_id*/) const override {
    return "a symbolic link of another user, not followed";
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
  return reason == std::errc::no_space_on_device || reason == std::errc::too_many_files_open ||
         reason == std::errc::too_many_files_open_in_system ||
         reason == std::errc::not_enough_memory;
}

// --- FileHandle -------------------------------------------------------------

Status FileHandle::close() {
  if (descriptor_ < 0) {
    return {};
  }
  if (_close(std::exchange(descriptor_, -1)) != 0) {
    return Status::write_error(last_errno_error());
  }
  return {};
}

// --- Reading and writing ----------------------------------------------------

Status open_for_reading(const std::filesystem::path& path, FileHandle& file) {
  // Wide-character open, so that names outside the ANSI code page work.
  const int descriptor = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (descriptor < 0) {
    const std::error_code error = last_errno_error();
    std::error_code ignored;
    // Windows refuses to open a directory as a file with "access denied".
    if (error == std::errc::permission_denied && std::filesystem::is_directory(path, ignored)) {
      return Status::read_error(std::make_error_code(std::errc::is_a_directory));
    }
    return Status::read_error(error);
  }
  FileHandle opened(descriptor);
  struct _stati64 status {};
  if (_fstati64(descriptor, &status) != 0) {
    return Status::read_error(last_errno_error());
  }
  if ((status.st_mode & _S_IFMT) == _S_IFDIR) {
    return Status::read_error(std::make_error_code(std::errc::is_a_directory));
  }
  if ((status.st_mode & _S_IFMT) != _S_IFREG) {
    return Status::read_error(not_a_regular_file_error());  // NUL, CON, a pipe
  }
  file = std::move(opened);
  return {};
}

Status file_identity(int descriptor, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(os_handle(descriptor), &information) == 0) {
    return Status::read_error(windows_error(GetLastError()));
  }
  identity = {
      information.dwVolumeSerialNumber,
      (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
  return {};
}

bool is_same_file(const std::filesystem::path& path, const FileIdentity& identity) {
  const int descriptor = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (descriptor < 0) {
    return false;
  }
  const FileHandle opened(descriptor);
  FileIdentity found;
  return file_identity(descriptor, found).ok() && found == identity;
}

Status file_size(int descriptor, int64_t& bytes) {
  struct _stati64 status {};
  if (_fstati64(descriptor, &status) != 0) {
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
  const HANDLE handle = os_handle(descriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    return Status::read_error(errno_error(EBADF));
  }
  const SavedPosition position(descriptor);
  while (bytes_read < buffer.size()) {
    const std::size_t wanted_bytes = std::min(buffer.size() - bytes_read, k_max_call_bytes);
    OVERLAPPED overlapped = at_offset(byte_offset + static_cast<int64_t>(bytes_read));
    DWORD got_bytes = 0;
    if (ReadFile(handle, buffer.data() + bytes_read, static_cast<DWORD>(wanted_bytes), &got_bytes,
                 &overlapped) == 0) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) {
        return {};  // the end of the file (or of a pipe's writer)
      }
      return Status::read_error(windows_error(code));
    }
    if (got_bytes == 0) {
      return {};
    }
    bytes_read += got_bytes;
  }
  return {};
}

Status write_all(int descriptor, std::span<const std::byte> bytes, StopToken stop) {
  return write_fully(
      bytes, stop,
      [&](std::span<const std::byte> rest, std::size_t /*written_bytes*/, std::size_t& put_bytes) {
        const int put = _write(descriptor, rest.data(),
                               static_cast<unsigned>(std::min(rest.size(), k_max_call_bytes)));
        put_bytes = put > 0 ? static_cast<std::size_t>(put) : 0;
        return put < 0 ? last_errno_error() : std::error_code();
      });
}

Status write_at(int descriptor, int64_t byte_offset, std::span<const std::byte> bytes) {
  if (byte_offset < 0) {
    return Status::write_error(std::make_error_code(std::errc::invalid_argument));
  }
  const HANDLE handle = os_handle(descriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    return Status::write_error(errno_error(EBADF));
  }
  const SavedPosition position(descriptor);
  return write_fully(
      bytes, {},
      [&](std::span<const std::byte> rest, std::size_t written_bytes, std::size_t& put_bytes) {
        OVERLAPPED overlapped = at_offset(byte_offset + static_cast<int64_t>(written_bytes));
        DWORD put = 0;
        const BOOL done = WriteFile(handle, rest.data(),
                                    static_cast<DWORD>(std::min(rest.size(), k_max_call_bytes)),
                                    &put, &overlapped);
        put_bytes = put;
        return done == 0 ? windows_error(GetLastError()) : std::error_code();
      });
}

// --- What the pending output and the scratch file are built on --------------

namespace os {

uint64_t process_id() { return GetCurrentProcessId(); }

std::error_code create_exclusive(const std::filesystem::path& path, NewFile kind,
                                 FileHandle& file) {
  const int descriptor =
      kind == NewFile::scratch
          ? _wopen(path.c_str(),
                   _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY |
                       _O_SHORT_LIVED,
                   _S_IREAD | _S_IWRITE)
          : _wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
  if (descriptor < 0) {
    return last_errno_error();
  }
  file = FileHandle(descriptor);
  return {};
}

// _O_TEMPORARY deletes the file when it is closed; its name cannot go sooner.
std::error_code forget_scratch_name(const std::filesystem::path& /*path*/) { return {}; }

std::error_code rename_replacing(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
      0) {
    return windows_error(GetLastError());
  }
  return {};
}

std::error_code rename_not_replacing(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
    return windows_error(GetLastError());
  }
  return {};
}

// Windows has no sticky directories.
std::error_code may_follow_link(const std::filesystem::path& /*link*/) { return {}; }

// Windows files have no POSIX owner or permission bits to carry over.
void keep_attributes(const std::filesystem::path& /*old_path*/, int /*descriptor*/) {}

}  // namespace os
}  // namespace kelbo::platform
