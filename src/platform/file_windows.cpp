// The file layer on Windows: files opened with CreateFileW (UTF-16 names,
// the system's own reasons) and held as the C runtime's descriptors; every
// read and write is ReadFile or WriteFile, whose errors are the system's.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwctype>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file.h"
#include "platform/os_file.h"
#include "platform/os_headers.h"
#include "platform/process_windows.h"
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

// Gives `handle` (from CreateFileW) a C runtime descriptor in `file`; the
// descriptor owns the handle from then on.
std::error_code adopt_handle(HANDLE handle, int flags, FileHandle& file) {
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (descriptor < 0) {
    const std::error_code error = last_errno_error();
    CloseHandle(handle);
    return error;
  }
  file = FileHandle(descriptor);
  return {};
}

// Marks the open file to be deleted when its last handle closes (or stops
// that), so that a run killed before it names the file leaves nothing.
BOOL delete_when_closed(HANDLE handle, bool delete_file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = delete_file ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// Whether `name` (one path component) is a name Windows keeps for a device
// in every directory: CON, PRN, AUX, NUL, COM0-9, LPT0-9 (and COM or LPT
// with a superscript 1, 2 or 3), CONIN$ and CONOUT$, in any case, alone or
// followed by an extension (nul.wav is NUL) or by spaces.
bool is_device_name(std::wstring_view name) {
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && name.back() == L' ') {
    name.remove_suffix(1);
  }
  std::wstring upper(name);
  for (wchar_t& c : upper) {
    c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  }
  if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL" ||
      upper == L"CONIN$" || upper == L"CONOUT$") {
    return true;
  }
  if (upper.size() != 4 || (upper.compare(0, 3, L"COM") != 0 && upper.compare(0, 3, L"LPT") != 0)) {
    return false;
  }
  const wchar_t digit = upper[3];
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' ||
         digit == L'\u00b3';
}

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
  // Others may read, write, rename or delete the archive meanwhile, as on POSIX.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const std::error_code error = windows_error(GetLastError());
    std::error_code ignored;
    // Windows refuses to open a directory as a file with "access denied".
    if (error == std::errc::permission_denied && std::filesystem::is_directory(path, ignored)) {
      return Status::read_error(std::make_error_code(std::errc::is_a_directory));
    }
    return Status::read_error(error);
  }
  FileHandle opened;
  if (const std::error_code error = adopt_handle(handle, _O_RDONLY, opened)) {
    return Status::read_error(error);
  }
  // The archive must be a file on a disk: not NUL, CON or a pipe.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    return Status::read_error(not_a_regular_file_error());
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle, &information) == 0) {
    return Status::read_error(windows_error(GetLastError()));
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Status::read_error(std::make_error_code(std::errc::is_a_directory));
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
  const HANDLE handle = os_handle(descriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    return Status::write_error(errno_error(EBADF));
  }
  return write_fully(
      bytes, stop,
      [&](std::span<const std::byte> rest, std::size_t /*written_bytes*/, std::size_t& put_bytes) {
        DWORD put = 0;
        BOOL done = FALSE;
        {
          // A stop cancels this call even when a pipe nobody reads blocks it.
          const CancellableCall cancellable;
          done =
              WriteFile(handle, rest.data(),
                        static_cast<DWORD>(std::min(rest.size(), k_max_call_bytes)), &put, nullptr);
        }
        put_bytes = put;
        if (done != 0) {
          return std::error_code();
        }
        const DWORD code = GetLastError();
        // Cancelled by a stop: the loop looks at the stop next and gives up.
        return code == ERROR_OPERATION_ABORTED ? std::make_error_code(std::errc::interrupted)
                                               : windows_error(code);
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

std::error_code create_exclusive(const Directory& directory, const std::filesystem::path& name,
                                 NewFile kind, FileHandle& file) {
  const std::filesystem::path path = directory.path_of(name);
  // Both are hidden until they are complete. A scratch file is this run's
  // alone (no sharing) and goes when it is closed; an output's deletion on
  // close is cleared by before_naming(), once the file is complete.
  const bool scratch = kind == NewFile::scratch;
  const HANDLE handle = CreateFileW(
      path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES,
      scratch ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
      scratch ? FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE
              : FILE_ATTRIBUTE_HIDDEN,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return windows_error(GetLastError());
  }
  if (!scratch) {
    // Best effort: where the file system refuses, the named file is still
    // removed on every failure the run itself sees.
    delete_when_closed(handle, true);
  }
  return adopt_handle(handle, _O_RDWR, file);
}

// The scratch file is deleted when it is closed; its name cannot go sooner.
std::error_code forget_scratch_name(const Directory& /*directory*/,
                                    const std::filesystem::path& /*name*/) {
  return {};
}

void remove_name(const Directory& directory, const std::filesystem::path& name) {
  DeleteFileW(directory.path_of(name).c_str());
}

std::error_code rename_replacing(const Directory& directory, const std::filesystem::path& from_name,
                                 const std::filesystem::path& to_name) {
  const std::filesystem::path from = directory.path_of(from_name);
  const std::filesystem::path to = directory.path_of(to_name);
  // Windows refuses to replace a read-only file, which POSIX replaces where
  // its directory allows, keeping the mode of the file it replaces. So the
  // old file loses the attribute for the rename (and gets it back if the
  // rename fails), and the new file takes it once it has the name: a
  // temporary file that is read-only could not be removed on a failure.
  const DWORD old_attributes = GetFileAttributesW(to.c_str());
  const bool read_only =
      old_attributes != INVALID_FILE_ATTRIBUTES && (old_attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only &&
      SetFileAttributesW(to.c_str(), old_attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) == 0) {
    return windows_error(GetLastError());
  }
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
      0) {
    const DWORD code = GetLastError();
    if (read_only) {
      SetFileAttributesW(to.c_str(), old_attributes);
    }
    return windows_error(code);
  }
  if (read_only) {
    const DWORD new_attributes = GetFileAttributesW(to.c_str());
    if (new_attributes == INVALID_FILE_ATTRIBUTES ||
        SetFileAttributesW(to.c_str(), (new_attributes & ~DWORD{FILE_ATTRIBUTE_NORMAL}) |
                                           FILE_ATTRIBUTE_READONLY) == 0) {
      return windows_error(GetLastError());
    }
  }
  return {};
}

std::error_code rename_not_replacing(const Directory& directory, const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  if (MoveFileExW(directory.path_of(from).c_str(), directory.path_of(to).c_str(),
                  MOVEFILE_WRITE_THROUGH) == 0) {
    return windows_error(GetLastError());
  }
  return {};
}

std::filesystem::file_type entry_type(const Directory& directory, const std::filesystem::path& name,
                                      Follow follow, std::error_code& error) {
  error.clear();
  const std::filesystem::path path = directory.path_of(name);
  const std::filesystem::file_status status = follow == Follow::none
                                                  ? std::filesystem::symlink_status(path, error)
                                                  : std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    error.clear();
  }
  return status.type();
}

std::error_code read_link(const Directory& directory, const std::filesystem::path& name,
                          std::filesystem::path& text) {
  std::error_code error;
  text = std::filesystem::read_symlink(directory.path_of(name), error);
  return error;
}

bool is_same_file(const Directory& directory, const std::filesystem::path& name,
                  const FileIdentity& identity) {
  return platform::is_same_file(directory.path_of(name), identity);
}

// Windows has no sticky directories.
std::error_code may_follow_link(const Directory& /*directory*/,
                                const std::filesystem::path& /*name*/) {
  return {};
}

// An output being written is open with every sharing but exclusive use, so
// remove_if_unheld() cannot open it: the handle is the hold.
void hold(int /*descriptor*/) {}

bool still_named(const Directory& /*directory*/, const std::filesystem::path& /*name*/,
                 int /*descriptor*/) {
  return true;
}

bool remove_if_unheld(const Directory& directory, const std::filesystem::path& name) {
  // No sharing at all: this opens only a file that nobody has open, and
  // deletes it as it closes. FILE_FLAG_OPEN_REPARSE_POINT: a link itself
  // goes, never what it leads to; a folder is not opened without
  // FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE handle =
      CreateFileW(directory.path_of(name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  CloseHandle(handle);
  return true;
}

void for_each_name(const Directory& directory,
                   const std::function<void(const std::filesystem::path&)>& visit) {
  std::error_code error;
  const std::filesystem::path path =
      directory.path().empty() ? std::filesystem::path(".") : directory.path();
  for (std::filesystem::directory_iterator entry(path, error), end; !error && entry != end;
       entry.increment(error)) {
    visit(entry->path().filename());
  }
}

// Windows files have no POSIX owner or permission bits to carry over; the
// attributes that stand for them are carried over by before_naming().
void keep_attributes(const Directory& /*directory*/, const std::filesystem::path& /*old_name*/,
                     int /*descriptor*/) {}

FileHandle duplicate(int descriptor) { return FileHandle(_dup(descriptor)); }

std::error_code before_naming(const Directory& directory, const std::filesystem::path& old_name,
                              int descriptor) {
  const std::filesystem::path old_path = directory.path_of(old_name);
  const HANDLE handle = os_handle(descriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    return errno_error(EBADF);
  }
  if (delete_when_closed(handle, false) == 0) {
    const DWORD code = GetLastError();
    // A file system without dispositions never marked the file either.
    if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED &&
        code != ERROR_INVALID_FUNCTION) {
      return windows_error(code);
    }
  }
  // What the user set on the file being replaced stays: hidden, system, not
  // indexed (and read-only, which rename_replacing gives it once it has the
  // name). A new file gets none of them: the temporary file's hidden
  // attribute goes.
  constexpr DWORD k_kept_attributes =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD old_attributes = GetFileAttributesW(old_path.c_str());
  const DWORD kept =
      old_attributes == INVALID_FILE_ATTRIBUTES ? 0 : old_attributes & k_kept_attributes;
  FILE_BASIC_INFO basic{};  // times of 0 are left as they are
  basic.FileAttributes = kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept;
  if (SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
    return windows_error(GetLastError());
  }
  return {};
}

bool names_device(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  // \\.\NAME is the device namespace itself.
  if (text.rfind(L"\\\\.\\", 0) == 0 || text.rfind(L"//./", 0) == 0) {
    return true;
  }
  return is_device_name(path.filename().native());
}

}  // namespace os
}  // namespace kelbo::platform
