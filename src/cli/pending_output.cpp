#include "cli/pending_output.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "cli/os_headers.h"
#include "cli/system_error.h"

namespace kelbo::cli {
namespace {
namespace fs = std::filesystem;

// The most symbolic links followed from the final path to the file it
// names, as the kernel allows in one path (Linux's MAXSYMLINKS); one more
// is a loop (ELOOP).
constexpr int k_max_link_depth = 40;

// Temporary names are random enough that a taken one is rare (another run
// writing the same name, a leftover of a killed run); each is tried this
// many times before the error is given back.
constexpr int k_temporary_name_attempts = 1000;

// A temporary name ends in this many letters from [0-9a-z]: 36^10 (about
// 3.7e15) names, drawn from a 64-bit value.
constexpr int k_suffix_letters = 10;

// splitmix64's finaliser: spreads every bit of `value` over the result.
uint64_t mix_bits(uint64_t value) {
  value += 0x9E37'79B9'7F4A'7C15u;
  value = (value ^ (value >> 30)) * 0xBF58'476D'1CE4'E5B9u;
  value = (value ^ (value >> 27)) * 0x94D0'49BB'1331'11EBu;
  return value ^ (value >> 31);
}

uint64_t process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<uint64_t>(::getpid());
#endif
}

// A hidden name beside `target` that no earlier call of this process gave
// out: `.NAME.` and letters from the process id, a counter and the clock.
// Another process may still hold it, so it is created exclusively.
fs::path temporary_name(const fs::path& target) {
  static std::atomic<uint64_t> counter{0};
  const auto clock_ticks =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t bits = mix_bits(mix_bits(process_id() ^ clock_ticks) ^ counter.fetch_add(1));
  std::string suffix(k_suffix_letters, '0');
  for (char& letter : suffix) {
    letter = "0123456789abcdefghijklmnopqrstuvwxyz"[bits % 36];
    bits /= 36;
  }
  fs::path name = ".";
  name += target.filename();
  name += ".";
  name += suffix;
  return target.parent_path() / name;
}

// Follows `path` through symbolic links to the file it names, or the name a
// new file would get (the end of a dangling link). A relative link is read
// from the directory holding the link.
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
    const fs::path link = fs::read_symlink(current, error);
    if (error) {
      return error;
    }
    current = current.parent_path() / link;  // an absolute link replaces the whole path
  }
  return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

#ifdef __linux__
// O_TMPFILE errors that mean "not on this filesystem or kernel" (a kernel
// without O_TMPFILE opens the directory itself and says EISDIR), as
// opposed to a reason to report, such as EACCES, ENOSPC or EROFS.
bool unnamed_refused(int code) {
  return code == EOPNOTSUPP || code == EISDIR || code == EINVAL || code == ENOSYS;
}

// Gives the unnamed open file `descriptor` the name `path`, failing with
// EEXIST if the name is taken. Linking through /proc/self/fd needs no
// privilege; AT_EMPTY_PATH (which needs CAP_DAC_READ_SEARCH) is the way
// where /proc is not mounted.
std::error_code link_unnamed(int descriptor, const fs::path& path) {
  char proc_path[32];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", descriptor);
  if (::linkat(AT_FDCWD, proc_path, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return {};
  }
  const int code = errno;
  if (code == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    if (::linkat(descriptor, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
      return {};
    }
    return last_errno_error();
  }
  return errno_error(code);
}
#endif

// Renames `from` to `to`, replacing a file `to` in one step.
std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
      0) {
    return windows_error(GetLastError());
  }
#else
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return last_errno_error();
  }
#endif
  return {};
}

// Renames `from` to `to` in one step, failing with EEXIST (and changing
// nothing) if `to` exists.
std::error_code rename_not_replacing(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
    return windows_error(GetLastError());
  }
  return {};
#else
#ifdef __linux__
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return last_errno_error();
  }
  // A filesystem without RENAME_NOREPLACE: a hard link is exclusive too.
#endif
  if (::link(from.c_str(), to.c_str()) != 0) {
    return last_errno_error();
  }
  (void)::unlink(from.c_str());  // the output is in place; a stray second name is harmless
  return {};
#endif
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

std::error_code open_scratch_file(const fs::path& directory, FileHandle& file, FastPath fast_path) {
#ifdef __linux__
  if (fast_path == FastPath::allowed) {
    // O_EXCL: the file can never be given a name.
    const int descriptor = ::open(directory.c_str(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
      file = FileHandle(descriptor);
      return {};
    }
    if (!unnamed_refused(errno)) {
      return last_errno_error();
    }
  }
#else
  (void)fast_path;
#endif
  std::error_code error;
  for (int attempt = 0; attempt < k_temporary_name_attempts; ++attempt) {
    const fs::path candidate = temporary_name(directory / "kelbo2wav-scratch");
#ifdef _WIN32
    const int descriptor = _wopen(
        candidate.c_str(),
        _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY | _O_SHORT_LIVED,
        _S_IREAD | _S_IWRITE);
#else
    // O_CREAT | O_EXCL fails on any existing name, a symbolic link included.
    const int descriptor =
        ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
#endif
    if (descriptor >= 0) {
      file = FileHandle(descriptor);
#ifndef _WIN32
      if (::unlink(candidate.c_str()) != 0) {
        error = last_errno_error();
        file = FileHandle();
        return error;
      }
#endif
      return {};
    }
    error = last_errno_error();
    if (error != std::errc::file_exists && error != std::errc::interrupted) {
      return error;
    }
  }
  return error;
}

OutputTarget output_target(const fs::path& path) {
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

std::error_code PendingOutput::open() {
  discard();
  unnamed_ = false;
  committed_ = false;
  std::error_code error = resolve_links(final_path_, target_path_);
  if (error) {
    return error;
  }
  const OutputTarget existing = output_target(target_path_);
  if (target_path_.filename().empty() || existing == OutputTarget::directory) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  if (existing == OutputTarget::not_regular_file) {
    return not_a_regular_file_error();
  }
#ifdef __linux__
  if (fast_path_ == FastPath::allowed) {
    const fs::path directory =
        target_path_.parent_path().empty() ? fs::path(".") : target_path_.parent_path();
    // 0666: the umask then applies, as for any new file.
    const int descriptor = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (descriptor >= 0) {
      file_ = FileHandle(descriptor);
      unnamed_ = true;
    } else if (!unnamed_refused(errno)) {
      return last_errno_error();
    }
  }
#endif
  if (!file_.is_open()) {
    error = create_named();
    if (error) {
      return error;
    }
  }
  keep_attributes();
  return {};
}

std::error_code PendingOutput::create_named() {
  std::error_code error;
  for (int attempt = 0; attempt < k_temporary_name_attempts; ++attempt) {
    fs::path candidate = temporary_name(target_path_);
#ifdef _WIN32
    const int descriptor =
        _wopen(candidate.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
#else
    const int descriptor = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (descriptor >= 0) {
      file_ = FileHandle(descriptor);
      temporary_path_ = std::move(candidate);
      return {};
    }
    error = last_errno_error();
    if (error != std::errc::file_exists && error != std::errc::interrupted) {
      return error;
    }
  }
  return error;
}

// The new file takes the replaced file's owner and group (where this
// process may give them; a user may still give a group it belongs to) and
// its permission bits. The set-id bits are left off: they mean nothing on
// audio, and are unsafe on a file whose owner could not be kept. All of it
// is best effort: a file that keeps fewer attributes is still the output.
void PendingOutput::keep_attributes() {
#ifndef _WIN32
  struct stat old_file {};
  if (::stat(target_path_.c_str(), &old_file) != 0 || !S_ISREG(old_file.st_mode)) {
    return;  // a new file: 0666 less the umask
  }
  const int descriptor = file_.descriptor();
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
#endif
}

void PendingOutput::reserve(int64_t bytes) {
#ifdef __linux__
  if (file_.is_open() && bytes > 0) {
    (void)::fallocate(file_.descriptor(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  }
#else
  (void)bytes;
#endif
}

PendingOutput::CommitResult PendingOutput::commit(Replace replace) {
  if (!file_.is_open()) {
    return {std::make_error_code(std::errc::bad_file_descriptor), CommitStep::write};
  }
  const CommitResult result = unnamed_ ? commit_unnamed(replace) : commit_named(replace);
  if (result.ok()) {
    committed_ = true;
  } else {
    discard();
  }
  return result;
}

PendingOutput::CommitResult PendingOutput::commit_unnamed(Replace replace) {
#ifdef __linux__
  if (replace == Replace::never) {
    // The link is the exclusive step: it fails if the name is taken.
    std::error_code error = link_unnamed(file_.descriptor(), target_path_);
    if (error) {
      return {error, CommitStep::replace};
    }
    error = file_.close();
    if (error) {
      remove_quietly(target_path_);  // this run made the name, a moment ago
      return {error, CommitStep::write};
    }
    return {};
  }
  // A link cannot replace a file, so the complete file first gets a unique
  // name of its own, then is renamed over the final one.
  std::error_code error;
  for (int attempt = 0; attempt < k_temporary_name_attempts; ++attempt) {
    fs::path candidate = temporary_name(target_path_);
    error = link_unnamed(file_.descriptor(), candidate);
    if (!error) {
      temporary_path_ = std::move(candidate);
      break;
    }
    if (error != std::errc::file_exists) {
      break;
    }
  }
  if (error) {
    return {error, CommitStep::replace};
  }
  error = file_.close();
  if (error) {
    return {error, CommitStep::write};
  }
  error = rename_replacing(temporary_path_, target_path_);
  if (error) {
    return {error, CommitStep::replace};
  }
  temporary_path_.clear();
  return {};
#else
  (void)replace;
  return {std::make_error_code(std::errc::function_not_supported), CommitStep::replace};
#endif
}

PendingOutput::CommitResult PendingOutput::commit_named(Replace replace) {
  std::error_code error = file_.close();
  if (error) {
    return {error, CommitStep::write};
  }
  error = replace == Replace::existing ? rename_replacing(temporary_path_, target_path_)
                                       : rename_not_replacing(temporary_path_, target_path_);
  if (error) {
    return {error, CommitStep::replace};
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

}  // namespace kelbo::cli
