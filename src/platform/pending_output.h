// An output file that appears under its final name only once it is
// complete, and that leaves nothing behind when it is not: not after a
// failure, an interrupt, or a kill.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "extract/base/status.h"
#include "platform/directory.h"
#include "platform/file.h"

namespace kelbo::platform {

// What a path names now, through symbolic links, as a place to write an
// output file: nothing yet or a regular file (which the output replaces), a
// directory, or anything else (a FIFO, a device such as /dev/null, a
// socket), which a new regular file would replace instead of being written
// to, or a path through a link to an open file (/dev/stdout, /dev/fd/N,
// /proc/PID/fd/N), which names a descriptor's file, not a path to replace.
// The one check of a path's type for an output: the run refuses an
// --output path with it up front, and PendingOutput::open() refuses with it.
enum class OutputTarget { file, directory, not_regular_file, open_file_link };
OutputTarget output_target(const std::filesystem::path& path);

// Removes the hidden temporary files of this tool's (see below) in `folder`
// that no live run holds: what a run killed in the moment between naming a
// file's hidden name and its final one left behind. Says how many went.
int remove_leftovers(const Directory& folder);

// Whether committing may replace a file that already has the final name.
enum class Replace { existing, never };

// Writes go to a new temporary file in the final file's folder, which is
// opened once (as Directory::open opens it, so a link on the way is judged
// as a link at the end is) and then holds every file of the output by name. On Linux
// that file has no name at all (O_TMPFILE) until commit(), so a killed run
// leaves nothing; where the filesystem or platform refuses O_TMPFILE, it is
// a named temporary file with a unique hidden name (.kelbo2wav.xxxxxxxxxx,
// the same length for any final name), created exclusively;
// FastPath::avoided asks for that one everywhere. commit() gives the
// complete file its final name in one step; until then an existing file of
// that name is untouched. A pending output that is never committed removes
// its temporary file. While it has a hidden name, the file is held (see
// os::hold), so that remove_leftovers() in another run leaves it. (Where no file has the final
// name, the unnamed file is linked to it directly, so nothing ever has a hidden name. Replacing an
// existing file, the unnamed file gets a hidden name for the moment between
// its link and the rename over the final name; a kill in that moment leaves
// that name.)
//
// A final path that is a symbolic link is written through: the temporary
// file goes beside the link's target and replaces the target, and the link
// stays a link. Two kinds of link are not followed (an unsafe_link Status,
// or a replace Status with open_file_link_error): a link in a sticky
// world-writable directory that belongs neither to this user nor to the
// directory's owner (see os::may_follow_link), and a link to an open file.
// Nor is a file replaced that is the one never_replace() names (the
// archive being read, reached through a link or another name): a replace
// Status with is_the_archive_error.
//
// Replacing keeps what the user set on the old file: its permission bits
// (without set-user-id and set-group-id), and its owner and group where the
// process may set them. Other names of the old file (hard
// links) keep the old contents, as with any replacement by rename.
class PendingOutput {
 public:
  explicit PendingOutput(std::filesystem::path final_path, FastPath fast_path = FastPath::allowed);
  // `final_path` from `base` (which must outlive this): the file is made in
  // the folder `base` opened, however its path is renamed meanwhile.
  PendingOutput(const Directory& base, std::filesystem::path final_path,
                FastPath fast_path = FastPath::allowed);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Creates the temporary file (once per object). A failure is a create
  // Status naming the true reason (a directory that is not writable, a full
  // disk, a missing directory, ...), never file_exists merely because
  // earlier temporary names are taken; or a replace Status where the final
  // name is taken by something a file cannot replace (a directory, a FIFO,
  // a device), found before any work is done.
  Status open();

  // Makes open() refuse a final path that is, through links or as another
  // name of it, the file `identity` (call it before open()).
  void never_replace(const FileIdentity& identity) { protected_file_ = identity; }
  // The open temporary file, for writing and reading back (after a
  // successful open()).
  [[nodiscard]] int descriptor() const { return file_.descriptor(); }

  // Reserves room for `bytes` without changing the file's visible size
  // (fallocate with FALLOC_FL_KEEP_SIZE on Linux; nothing elsewhere), so
  // that a disk without room for the whole file says so before any byte is
  // written. Only a lack of room is an error (a write Status with
  // no_space_on_device or the quota's reason); a filesystem that cannot
  // reserve is not, since the writes will still say.
  Status reserve(int64_t bytes);

  // Closes the temporary file and gives it the final name. A failure is a
  // write Status (flushing or closing failed) or a replace Status (naming
  // failed). With Replace::never an existing file of that name is kept, and
  // the result is a replace Status with file_exists. On any failure the
  // temporary file is removed and the final path keeps what it had.
  Status commit(Replace replace = Replace::existing);

  // Whether the final path names an existing file now (through a link).
  [[nodiscard]] bool final_exists() const;

  // Whether open() created an unnamed file (for tests).
  [[nodiscard]] bool unnamed() const { return unnamed_; }

 private:
  std::error_code create_named();
  Status commit_unnamed(Replace replace);
  Status commit_named(Replace replace);
  Status close_and_rename(Replace replace);
  void discard();

  const Directory* base_;
  std::filesystem::path final_path_;      // as given, from base_
  Directory opened_;                      // the folder of the target, where not base_
  const Directory* folder_ = nullptr;     // the target's folder: base_ or &opened_
  std::filesystem::path target_name_;     // final_path_ with links resolved, in folder_
  std::filesystem::path temporary_name_;  // in folder_; empty while the file has no name
  FileHandle file_;
  FastPath fast_path_;
  std::optional<FileIdentity> protected_file_;
  bool unnamed_ = false;
  bool committed_ = false;
};

}  // namespace kelbo::platform
