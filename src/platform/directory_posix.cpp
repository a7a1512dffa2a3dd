// Folders on POSIX systems: held as descriptors, walked one name at a time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/directory.h"
#include "platform/os_file.h"
#include "platform/system_error.h"

namespace kelbo::platform {
namespace {
namespace fs = std::filesystem;

// A folder is opened only to find names in it: O_PATH (Linux) needs no
// read permission on it, only the search permission any path through it
// needs anyway.
#if defined(O_PATH)
constexpr int k_folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int k_folder_flags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int k_folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The most symbolic links followed in one path, as the kernel allows
// (Linux's MAXSYMLINKS); one more is a loop.
constexpr int k_max_links = 40;

// The kernel's rule for a link in a sticky world-writable folder (see
// os::may_follow_link), given the link's status and its folder's.
std::error_code link_refusal(const struct stat& link, const struct stat& folder) {
  const bool sticky_and_world_writable =
      (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  if (sticky_and_world_writable && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid) {
    return link_owner_error(static_cast<uint32_t>(link.st_uid));
  }
  return {};
}

// The text of the symbolic link `name` in the folder `at`.
std::error_code read_link_at(int at, const fs::path& name, std::string& text) {
  text.assign(256, '\0');
  while (true) {
    const ssize_t length = ::readlinkat(at, name.c_str(), text.data(), text.size());
    if (length < 0) {
      return last_errno_error();
    }
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return {};
    }
    text.resize(text.size() * 2);  // it may not all have fitted
  }
}

// Opens the folder `path` from the folder `at` (a descriptor, or AT_FDCWD),
// one part at a time, so that each link on the way is seen and judged.
// `links_left` counts down the links followed in the whole walk.
std::error_code walk(int at, const fs::path& path, MissingFolders missing, int& links_left,
                     FileHandle& folder) {
  FileHandle current;
  fs::path rest = path.relative_path();
  if (path.is_absolute()) {
    // The walk starts at the root's first folder, opened by its full name:
    // the root folder is never sticky and world-writable, so a link there
    // is followed as the kernel follows it. (An emulator that serves a
    // whole root of its own, as qemu-user's -L does, lends its root only to
    // "/" itself.)
    const auto first = rest.begin();
    fs::path top = path.root_path();
    if (first != rest.end()) {
      top /= *first;
      if (missing == MissingFolders::created && ::mkdir(top.c_str(), 0777) != 0 &&
          errno != EEXIST) {
        return last_errno_error();
      }
      rest = rest.lexically_relative(*first);
    }
    const int opened = ::open(top.c_str(), k_folder_flags);
    if (opened < 0) {
      return last_errno_error();
    }
    current = FileHandle(opened);
  }
  const auto here = [&] { return current.is_open() ? current.descriptor() : at; };
  for (const fs::path& part : rest) {
    if (part.empty() || part == ".") {
      continue;  // "a//b", "a/./b" and a trailing "/"
    }
    struct stat status {};
    int result = ::fstatat(here(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW);
    if (result != 0 && errno == ENOENT && missing == MissingFolders::created) {
      if (::mkdirat(here(), part.c_str(), 0777) != 0 && errno != EEXIST) {
        return last_errno_error();
      }
      result = ::fstatat(here(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW);
    }
    if (result != 0) {
      return last_errno_error();
    }
    if (S_ISLNK(status.st_mode)) {
      if (--links_left < 0) {
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
      }
      struct stat folder_status {};
      if (::fstatat(here(), ".", &folder_status, 0) != 0) {
        return last_errno_error();
      }
      const std::error_code refused = link_refusal(status, folder_status);
      if (refused) {
        return refused;
      }
      std::string text;
      if (const std::error_code error = read_link_at(here(), part, text)) {
        return error;
      }
      // A folder a link leads to is not made: mkdir does not follow links.
      FileHandle next;
      if (const std::error_code error =
              walk(here(), fs::path(text), MissingFolders::refused, links_left, next)) {
        return error;
      }
      current = std::move(next);
      continue;
    }
    if (!S_ISDIR(status.st_mode)) {
      return std::make_error_code(std::errc::not_a_directory);
    }
    // O_NOFOLLOW: a link put in its place since the look above is refused,
    // not followed unjudged.
    const int next = ::openat(here(), part.c_str(), k_folder_flags | O_NOFOLLOW);
    if (next < 0) {
      return last_errno_error();
    }
    current = FileHandle(next);
  }
  if (!current.is_open()) {
    const int same = ::openat(at, ".", k_folder_flags);
    if (same < 0) {
      return last_errno_error();
    }
    current = FileHandle(same);
  }
  folder = std::move(current);
  return {};
}

}  // namespace

std::error_code Directory::open(const fs::path& path, MissingFolders missing,
                                Directory& directory) {
  return open(Directory(), path, missing, directory);
}

std::error_code Directory::open(const Directory& base, const fs::path& path, MissingFolders missing,
                                Directory& directory) {
  int links_left = k_max_links;
  FileHandle folder;
  if (const std::error_code error = walk(base.descriptor(), path, missing, links_left, folder)) {
    return error;
  }
  directory.handle_ = std::move(folder);
  directory.path_ = path.is_absolute() ? path : base.path_of(path);
  return {};
}

namespace os {

std::error_code may_follow_link(const Directory& directory, const fs::path& name) {
  struct stat link_status {};
  if (::fstatat(directory.descriptor(), name.c_str(), &link_status, AT_SYMLINK_NOFOLLOW) != 0) {
    return last_errno_error();
  }
  struct stat folder_status {};
  if (::fstatat(directory.descriptor(), ".", &folder_status, 0) != 0) {
    return last_errno_error();
  }
  return link_refusal(link_status, folder_status);
}

std::error_code read_link(const Directory& directory, const fs::path& name, fs::path& text) {
  std::string bytes;
  if (const std::error_code error = read_link_at(directory.descriptor(), name, bytes)) {
    return error;
  }
  text = std::move(bytes);
  return {};
}

fs::file_type entry_type(const Directory& directory, const fs::path& name, Follow follow,
                         std::error_code& error) {
  error.clear();
  struct stat status {};
  if (::fstatat(directory.descriptor(), name.c_str(), &status,
                follow == Follow::none ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return fs::file_type::not_found;
    }
    error = last_errno_error();
    return fs::file_type::none;
  }
  switch (status.st_mode & S_IFMT) {
    case S_IFREG:
      return fs::file_type::regular;
    case S_IFDIR:
      return fs::file_type::directory;
    case S_IFLNK:
      return fs::file_type::symlink;
    case S_IFBLK:
      return fs::file_type::block;
    case S_IFCHR:
      return fs::file_type::character;
    case S_IFIFO:
      return fs::file_type::fifo;
    case S_IFSOCK:
      return fs::file_type::socket;
    default:
      return fs::file_type::unknown;
  }
}

bool is_same_file(const Directory& directory, const fs::path& name, const FileIdentity& identity) {
  struct stat status {};
  return ::fstatat(directory.descriptor(), name.c_str(), &status, 0) == 0 &&
         FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)} ==
             identity;
}

void for_each_name(const Directory& directory, const std::function<void(const fs::path&)>& visit) {
  // The folder's own descriptor may be one that cannot be read (O_PATH).
  const int readable = ::openat(directory.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) {
    return;
  }
  DIR* const listing = ::fdopendir(readable);
  if (listing == nullptr) {
    ::close(readable);
    return;
  }
  // NOLINTNEXTLINE(concurrency-mt-unsafe): this stream is this call's own
  while (const dirent* entry = ::readdir(listing)) {
    visit(fs::path(entry->d_name));
  }
  ::closedir(listing);
}

}  // namespace os

int Directory::descriptor() const { return handle_.is_open() ? handle_.descriptor() : AT_FDCWD; }

}  // namespace kelbo::platform
