// An output file that appears under its final name only once it is
// complete, and that leaves nothing behind when it is not: not after a
// failure, an interrupt, or a kill.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "cli/file_io.h"

namespace kelbo::cli {

// What a path names now, through symbolic links, as a place to write an
// output file: nothing yet or a regular file (which the output replaces), a
// directory, or anything else (a FIFO, a device such as /dev/null, a
// socket), which a new regular file would replace instead of being written
// to. The one check of a path's type for an output: the run refuses an
// --output path with it up front, and PendingOutput::open() refuses with it.
enum class OutputTarget { file, directory, not_regular_file };
OutputTarget output_target(const std::filesystem::path& path);

// Whether committing may replace a file that already has the final name.
enum class Replace { existing, never };

// Writes go to a new temporary file in the final file's directory. On Linux
// that file has no name at all (O_TMPFILE) until commit(), so a killed run
// leaves nothing; where the filesystem or platform refuses O_TMPFILE, it is
// a named temporary file with a unique hidden name (.NAME.xxxxxxxxxx),
// created exclusively; FastPath::avoided asks for that one everywhere.
// commit() gives the complete file its final name in one step; until then
// an existing file of that name is untouched. A pending output that is never
// committed removes its temporary file. (Replacing an existing file, the
// unnamed file gets a hidden name for the moment between its link and the
// rename over the final name; a kill in that moment leaves that name.)
//
// A final path that is a symbolic link is written through: the temporary
// file goes beside the link's target and replaces the target, and the link
// stays a link. Replacing keeps what the user set on the old file: its
// permission bits (without set-user-id and set-group-id), and its owner and
// group where the process may set them. Other names of the old file (hard
// links) keep the old contents, as with any replacement by rename.
class PendingOutput {
 public:
  explicit PendingOutput(std::filesystem::path final_path, FastPath fast_path = FastPath::allowed);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Creates the temporary file (once per object). On failure the error
  // names the true reason (a directory that is not writable, a full disk,
  // a missing directory, a directory where the file should be, ...); it is
  // never file_exists merely because earlier temporary names are taken.
  [[nodiscard]] std::error_code open();
  // The open temporary file, for writing and reading back (after a
  // successful open()).
  [[nodiscard]] int descriptor() const { return file_.descriptor(); }

  // Reserves room for `bytes` without changing the file's visible size
  // (fallocate with FALLOC_FL_KEEP_SIZE on Linux; nothing elsewhere). Best
  // effort: a refusal is not an error, since the writes will still say.
  void reserve(int64_t bytes);

  enum class CommitStep {
    none,     // nothing failed: the file has its final name
    write,    // flushing or closing the temporary file failed
    replace,  // giving it the final name failed
  };
  struct [[nodiscard]] CommitResult {
    std::error_code error;  // empty on success
    CommitStep failed_step = CommitStep::none;
    [[nodiscard]] bool ok() const { return failed_step == CommitStep::none; }
  };
  // Closes the temporary file and gives it the final name. With
  // Replace::never an existing file of that name is kept, and the result is
  // {file_exists, replace}. On any failure the temporary file is removed and
  // the final path keeps what it had.
  CommitResult commit(Replace replace = Replace::existing);

  // Whether the final path names an existing file now (through a link).
  [[nodiscard]] bool final_exists() const;

  // Whether open() created an unnamed file (for tests).
  [[nodiscard]] bool unnamed() const { return unnamed_; }

 private:
  std::error_code create_named();
  void keep_attributes();
  CommitResult commit_unnamed(Replace replace);
  CommitResult commit_named(Replace replace);
  void discard();

  std::filesystem::path final_path_;      // as given
  std::filesystem::path target_path_;     // final_path_ with links resolved
  std::filesystem::path temporary_path_;  // empty while the file has no name
  FileHandle file_;
  FastPath fast_path_;
  bool unnamed_ = false;
  bool committed_ = false;
};

// Opens a file in `directory` for the run's own use (a FLAC stream encoded
// before it is sent), readable and writable by this user only, that no name
// leads to: unnamed (O_TMPFILE, never to be linked) on Linux; elsewhere a
// new file with a random hidden name, created exclusively so that nothing
// planted under a name is followed, and then unlinked on POSIX or deleted
// when closed on Windows. The file goes when `file` is closed.
[[nodiscard]] std::error_code open_scratch_file(const std::filesystem::path& directory,
                                                FileHandle& file,
                                                FastPath fast_path = FastPath::allowed);

}  // namespace kelbo::cli
