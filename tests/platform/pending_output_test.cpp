/*
 * Checks on a real directory that an output file is written aside and takes its final name at
 * commit, and that a dropped, killed or refused output leaves nothing behind. The usual path is to
 * construct a PendingOutput, open it, write through its descriptor and commit; letting it go out
 * of scope uncommitted drops it. Many tests repeat this with the fast path allowed and avoided,
 * because the pending file may then have no name or a hidden one, and both must end the same.
 * Results are judged from outside, by directory listings, file contents and permissions.
 */
#include "platform/pending_output.h"
#include "platform/scratch_file.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fast_paths.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif

namespace kelbo::platform {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// The old contents are 32 bytes and the new 14, so an old file written over in place without being
// cut short would show its tail.
const std::vector<std::byte> k_old_bytes = bytes_of("the old file, kept byte for byte");
const std::vector<std::byte> k_new_bytes = bytes_of("the new output");

// Opens `output` and writes `bytes` to it; the caller commits or drops it.
void open_and_write(PendingOutput& output, const std::vector<std::byte>& bytes) {
  // A failed ASSERT returns from this helper alone; the test that called it carries on with its
  // own checks.
  ASSERT_TRUE(output.open().ok());
  ASSERT_TRUE(write_all(output.descriptor(), bytes).ok());
}

// Every entry under `directory`, with its path from there, sorted.
std::vector<std::string> entries_under(const fs::path& directory) {
  std::vector<std::string> names;
  // The iterator does not enter linked directories by default, so a link counts as one entry and
  // what lies behind it is not listed a second time.
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    // The generic form has forward slashes on Windows too, which lets tests expect names such as
    // "a/b".
    names.push_back(entry.path().lexically_relative(directory).generic_string());
  }
  // Directory iteration has no set order, so two listings can be compared only once sorted.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PendingOutputTest, NamedTemporaryFileAppearsOnlyBesideTheFinalName) {
  TempDir dir;
  // Avoiding the fast path forces a temporary file with a name, which the listing before the
  // commit can then show.
  PendingOutput output(dir / "out.wav", FastPath::avoided);
  open_and_write(output, k_new_bytes);
  EXPECT_FALSE(output.unnamed());
  const std::vector<std::string> pending = dir.entries();
  // This has to stop the test on a wrong count, since pending[0] is read next.
  ASSERT_EQ(pending.size(), 1u);
  // The same length whatever the final name is: .kelbo2wav. and ten letters.
  EXPECT_EQ(pending[0].rfind(".kelbo2wav.", 0), 0u) << pending[0];
  EXPECT_EQ(pending[0].size(), 21u) << pending[0];
  ASSERT_TRUE(output.commit().ok());
  // A single entry also shows that the temporary name went away with the commit.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
  EXPECT_EQ(test::read_bytes(dir / "out.wav"), k_new_bytes);
}

// The scratch file for a stream: only its user may read it, no name leads
// to it while it is open, and nothing is left once it is closed.
TEST(PendingOutputTest, ScratchFileIsPrivateAndGoesWhenClosed) {
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    TempDir dir;
    {
      FileHandle scratch;
      ASSERT_TRUE(open_scratch_file(dir.path(), scratch, fast_path).ok());
      ASSERT_TRUE(write_all(scratch.descriptor(), k_new_bytes).ok());
      std::vector<std::byte> read_back(k_new_bytes.size());
      std::size_t read_bytes = 0;
      // The read gives its own offset because the write has left the descriptor's position at the
      // end of the file.
      ASSERT_TRUE(read_at(scratch.descriptor(), 0, read_back, read_bytes).ok());
      EXPECT_EQ(read_bytes, k_new_bytes.size());
      EXPECT_EQ(read_back, k_new_bytes);
#ifndef _WIN32
      // The handle is still open here, so an empty listing means the file has no name while in
      // use. On Windows just the check after the block applies.
      EXPECT_TRUE(dir.entries().empty());
      struct stat status {};
      ASSERT_EQ(::fstat(scratch.descriptor(), &status), 0);
      EXPECT_EQ(status.st_mode & 0777U, 0600U);
#endif
    }
    // The block has ended and the handle with it, so a file that had a name until now must have
    // lost it.
    EXPECT_TRUE(dir.entries().empty());
  }
}

#ifdef __linux__
// Whether `directory`'s filesystem makes unnamed files.
bool makes_unnamed_files(const fs::path& directory) {
  // Support depends on the filesystem, so the probe simply tries. O_TMPFILE takes a directory and
  // makes a file in it without a name, which disappears when the descriptor is closed; a
  // filesystem that cannot do this fails the open.
  const int descriptor = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    return false;
  }
  ::close(descriptor);
  return true;
}

TEST(PendingOutputTest, TemporaryFileHasNoNameUntilCommit) {
  TempDir dir;
  if (!makes_unnamed_files(dir.path())) {
    GTEST_SKIP() << dir.path() << " does not support O_TMPFILE";
  }
  // No FastPath is given, so the check of unnamed() below also holds the constructor's default to
  // trying the unnamed file first.
  PendingOutput output(dir / "out.wav");
  open_and_write(output, k_new_bytes);
  EXPECT_TRUE(output.unnamed());
  // The bytes are already written at this point but can be reached through the descriptor alone;
  // the commit is what links them to a name.
  EXPECT_TRUE(dir.entries().empty());
  ASSERT_TRUE(output.commit().ok());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
  EXPECT_EQ(test::read_bytes(dir / "out.wav"), k_new_bytes);
}

// What SIGKILL or the OOM killer leaves: nothing, since nothing had a name.
TEST(PendingOutputTest, AKilledRunLeavesNoName) {
  TempDir dir;
  if (!makes_unnamed_files(dir.path())) {
    GTEST_SKIP() << dir.path() << " does not support O_TMPFILE";
  }
  // The child is a copy of the whole test process. It must end by the signal or by _exit, because
  // returning would run the destructors and the remaining tests a second time.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PendingOutput output(dir / "out.wav");
    // A full mebibyte is written first, so the run dies with real data in its file and not just an
    // open descriptor.
    const std::vector<std::byte> megabyte(1 << 20, std::byte{7});
    if (!output.open().ok() || !output.unnamed() ||
        !write_all(output.descriptor(), megabyte).ok()) {
      // Exit code 1 tells the parent that the setup failed, and 2 that the signal did not end the
      // child.
      _exit(1);
    }
    // SIGKILL cannot be caught, so the destructor of the output gets no chance to clean up.
    raise(SIGKILL);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An ordinary exit with 1 or 2 stops the test here, before an empty directory could be taken for
  // a success.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_TRUE(dir.entries().empty());
}
#endif

TEST(PendingOutputTest, ADroppedOutputLeavesTheDirectoryAsItWas) {
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    for (const bool old_file : {false, true}) {
      SCOPED_TRACE(old_file ? "over an old file" : "a new name");
      TempDir dir;
      if (old_file) {
        test::write_bytes(dir / "out.wav", k_old_bytes);
      }
      // Either empty or just "out.wav"; the drop must bring the directory back to exactly this.
      const std::vector<std::string> before = dir.entries();
      {
        // The inner block ends without a commit, so the destructor does the dropping before the
        // checks run.
        PendingOutput output(dir / "out.wav", fast_path);
        open_and_write(output, k_new_bytes);
      }
      EXPECT_EQ(dir.entries(), before);
      if (old_file) {
        EXPECT_EQ(test::read_bytes(dir / "out.wav"), k_old_bytes);
      }
    }
  }
}

TEST(PendingOutputTest, NeverReplacingKeepsAnExistingFile) {
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    TempDir dir;
    test::write_bytes(dir / "out.wav", k_old_bytes);
    PendingOutput output(dir / "out.wav", fast_path);
    open_and_write(output, k_new_bytes);
    // Opening and writing succeed although the name is taken; the refusal comes at the commit.
    const Status result = output.commit(Replace::never);
    EXPECT_EQ(result.code, std::errc::file_exists) << result.code.message();
    EXPECT_EQ(result.failure, Failure::replace);
    EXPECT_EQ(test::read_bytes(dir / "out.wav"), k_old_bytes);
    // The output is still in scope here, so the failed commit itself must have removed the
    // temporary file, not the destructor.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
  }
}

TEST(PendingOutputTest, CommitGivesTheFinalName) {
  // The longest name most filesystems allow (255 bytes): the temporary
  // name must not be longer than it.
  const std::string longest = std::string(251, 'n') + ".wav";
  struct Case {
    const char* name;
    bool old_file;
    Replace replace;
    // Rows that leave this out get the usual name. The longest one is 251 letters and ".wav", 255
    // bytes.
    std::string final_name = "out.wav";
  };
  const Case cases[] = {
      {"replacing an old file", true, Replace::existing},
      {"a new name, replacing allowed", false, Replace::existing},
      {"a new name, replacing refused", false, Replace::never},
#ifndef _WIN32  // Windows paths are limited to 260 characters in all
      {"the longest name, replacing an old file", true, Replace::existing, longest},
      {"the longest name, new", false, Replace::existing, longest},
#endif
  };
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TempDir dir;
      if (c.old_file) {
        test::write_bytes(dir / c.final_name, k_old_bytes);
      }
      PendingOutput output(dir / c.final_name, fast_path);
      // Asked before open(), so this is about the old file; after the commit the answer must be
      // true in each row.
      EXPECT_EQ(output.final_exists(), c.old_file);
      open_and_write(output, k_new_bytes);
      const Status result = output.commit(c.replace);
      EXPECT_TRUE(result.ok()) << result.code.message();
      EXPECT_TRUE(output.final_exists());
      EXPECT_EQ(test::read_bytes(dir / c.final_name), k_new_bytes);
      // One entry under the final name: neither a temporary file nor a second copy of the old one
      // may remain.
      EXPECT_EQ(dir.entries(), std::vector<std::string>{c.final_name});
    }
  }
}

// Changes the working directory for as long as it lives.
class WorkingDirectory {
 public:
  // The old directory must be saved in the initializer, before the body changes it, or there would
  // be nothing to return to.
  explicit WorkingDirectory(const fs::path& path) : saved_(fs::current_path()) {
    fs::current_path(path);
  }
  ~WorkingDirectory() { fs::current_path(saved_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path saved_;
};

// The usual output name has no directory part: it is made in the working
// directory, temporary file included.
TEST(PendingOutputTest, ABareNameIsMadeInTheWorkingDirectory) {
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    for (const Replace replace : {Replace::existing, Replace::never}) {
      SCOPED_TRACE(replace == Replace::existing ? "replacing allowed" : "replacing refused");
      TempDir dir;
      // Declared after the TempDir and so destroyed before it: the process has left the directory
      // by the time the directory is cleaned up, which matters on Windows, where a current
      // directory cannot be removed.
      const WorkingDirectory inside(dir.path());
      PendingOutput output("out.wav", fast_path);
      open_and_write(output, k_new_bytes);
      ASSERT_TRUE(output.commit(replace).ok());
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
      EXPECT_EQ(test::read_bytes(dir / "out.wav"), k_new_bytes);
    }
  }
}

// The reason open() gives is the true one, never "file exists".
TEST(PendingOutputTest, OpenSaysWhyTheFileCannotBeMade) {
  struct Case {
    const char* name;
    const char* final_name;
    std::errc expected;
  };
  const Case cases[] = {
      {"a missing directory", "missing/out.wav", std::errc::no_such_file_or_directory},
#ifdef _WIN32
      {"a file where a directory should be", "file/out.wav", std::errc::no_such_file_or_directory},
#else
      {"a file where a directory should be", "file/out.wav", std::errc::not_a_directory},
#endif
      {"a directory as the output", "directory", std::errc::is_a_directory},
  };
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TempDir dir;
      test::write_bytes(dir / "file", k_old_bytes);
      fs::create_directory(dir / "directory");
      // Taken after the file and the folder are made, so the comparison below sees just what
      // open() adds.
      const std::vector<std::string> before = entries_under(dir.path());
      PendingOutput output(dir / c.final_name, fast_path);
      const std::error_code error = output.open().code;
      // Comparing with std::errc goes through the portable error condition, so a system code
      // matches by its meaning.
      EXPECT_EQ(error, c.expected) << error.message();
      // A failed open must leave nothing, and that includes the folder "missing", which it may not
      // create on its way.
      EXPECT_EQ(entries_under(dir.path()), before);
    }
  }
}

// Leftovers of the old NAME.part, NAME.part2, ... scheme, more than it ever
// tried, take no name the output needs.
TEST(PendingOutputTest, OldLeftoverTemporaryFilesDoNotStopAnOutput) {
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    TempDir dir;
    test::write_bytes(dir / "out.wav.part", k_old_bytes);
    // The first leftover has no number, so counting starts at 2. With ".part" that makes 200
    // files, and the output brings the directory to 201.
    for (int i = 2; i <= 200; ++i) {
      test::write_bytes(dir / ("out.wav.part" + std::to_string(i)), k_old_bytes);
    }
    PendingOutput output(dir / "out.wav", fast_path);
    open_and_write(output, k_new_bytes);
    ASSERT_TRUE(output.commit().ok());
    EXPECT_EQ(test::read_bytes(dir / "out.wav"), k_new_bytes);
    EXPECT_EQ(dir.entries().size(), 201u);
  }
}

TEST(PendingOutputTest, ReserveDoesNotChangeTheVisibleSize) {
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    TempDir dir;
    PendingOutput output(dir / "out.wav", fast_path);
    ASSERT_TRUE(output.open().ok());
    constexpr int64_t k_reserved_bytes = 1 << 20;
    ASSERT_TRUE(output.reserve(k_reserved_bytes).ok());
    // Starts at a value no file size can have, so a call that leaves it unset cannot pass for an
    // empty file.
    int64_t size_bytes = -1;
    ASSERT_TRUE(file_size(output.descriptor(), size_bytes).ok());
    // The space is set aside but the file must still read as empty, or a short output would end in
    // bytes nobody wrote.
    EXPECT_EQ(size_bytes, 0);
#ifdef __linux__
    // Shows that the reservation really took disk space: 1048576 bytes are at least 2048 units of
    // 512.
    struct stat status {};
    ASSERT_EQ(fstat(output.descriptor(), &status), 0);
    // st_blocks counts 512-byte units.
    EXPECT_GE(static_cast<int64_t>(status.st_blocks) * 512, k_reserved_bytes);
#endif
    ASSERT_TRUE(write_all(output.descriptor(), k_new_bytes).ok());
    ASSERT_TRUE(output.commit().ok());
    // The file ends at the 14 bytes written, not at the mebibyte reserved.
    EXPECT_EQ(fs::file_size(dir / "out.wav"), k_new_bytes.size());
  }
}

#ifndef _WIN32
// Sets the umask for as long as it lives.
class Umask {
 public:
  // umask() sets the new mask and returns the one before it, so one call does both. The mask
  // belongs to the whole process, which is why it must be put back.
  explicit Umask(mode_t mask) : saved_(umask(mask)) {}
  ~Umask() { umask(saved_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t saved_;
};

// Keeps the set-id and sticky bits as well as the nine permission bits, so a set-id bit carried
// over would show. stat() follows links, so for a link this gives the mode of its target.
mode_t permission_bits(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// A new file gets 0666 less the umask: 022 gives 0644 and 077 gives 0600. An old file passes on
// its mode whatever the umask, less the set-id bits, so 06750 becomes 0750. The 0604 row would
// come out as 0600 if the umask still applied.
TEST(PendingOutputTest, KeepsTheOldPermissionsOrFollowsTheUmask) {
  struct Case {
    const char* name;
    bool old_file;
    mode_t old_mode;
    mode_t umask;
    mode_t expected_mode;
  };
  const Case cases[] = {
      {"an old file's 0640", true, 0640, 022, 0640},
      {"an old file's 0604, against the umask", true, 0604, 077, 0604},
      {"an old file's set-id bits are dropped", true, 06750, 022, 0750},
      {"a new file, umask 022", false, 0, 022, 0644},
      {"a new file, umask 077", false, 0, 077, 0600},
  };
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TempDir dir;
      const Umask umask(c.umask);
      if (c.old_file) {
        test::write_bytes(dir / "out.wav", k_old_bytes);
        // chmod() is not subject to the umask, so the old file has exactly the mode in the row.
        ASSERT_EQ(chmod((dir / "out.wav").c_str(), c.old_mode), 0);
      }
      PendingOutput output(dir / "out.wav", fast_path);
      open_and_write(output, k_new_bytes);
      ASSERT_TRUE(output.commit().ok());
      EXPECT_EQ(permission_bits(dir / "out.wav"), c.expected_mode);
    }
  }
}

TEST(PendingOutputTest, KeepsTheOldOwnerAndGroup) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can give a file to another owner";
  }
  // Ids no account here is likely to have; root may give them anyway.
  constexpr uid_t k_owner = 4321;
  // Neither id is root's 0, the owner a file made by this process would start with, so a match
  // means that ownership was carried over.
  constexpr gid_t k_group = 8765;
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    TempDir dir;
    test::write_bytes(dir / "out.wav", k_old_bytes);
    ASSERT_EQ(chown((dir / "out.wav").c_str(), k_owner, k_group), 0);
    PendingOutput output(dir / "out.wav", fast_path);
    open_and_write(output, k_new_bytes);
    ASSERT_TRUE(output.commit().ok());
    struct stat status {};
    ASSERT_EQ(stat((dir / "out.wav").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, k_owner);
    EXPECT_EQ(status.st_gid, k_group);
    EXPECT_EQ(test::read_bytes(dir / "out.wav"), k_new_bytes);
  }
}

// An output name that is a symbolic link stays one; the file it leads to
// gets the new contents, as with any tool that opens the name and writes.
TEST(PendingOutputTest, WritesThroughASymbolicLink) {
  struct Case {
    const char* name;
    const char* link;       // the output name, in the test directory
    // A relative text counts from the folder the link is in, not from the working directory:
    // "../sub/target.wav" in links/out.wav leads to sub/target.wav.
    const char* link_text;  // what it points to; "@" stands for the test directory
    const char* target;     // the file it leads to, in the test directory
    bool target_exists;
  };
  const Case cases[] = {
      {"a relative link", "out.wav", "target.wav", "target.wav", true},
      {"an absolute link", "out.wav", "@/sub/target.wav", "sub/target.wav", true},
      {"a relative link into a directory", "out.wav", "sub/target.wav", "sub/target.wav", true},
      {"a relative link read from its own directory", "links/out.wav", "../sub/target.wav",
       "sub/target.wav", true},
      {"a chain of links", "out.wav", "links/hop.wav", "sub/target.wav", true},
      {"a dangling link", "out.wav", "sub/new.wav", "sub/new.wav", false},
  };
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TempDir dir;
      fs::create_directory(dir / "sub");
      fs::create_directory(dir / "links");
      // Made in every case, used by one, so it is part of each listing taken before the output.
      fs::create_symlink("../sub/target.wav", dir / "links/hop.wav");  // for the chain
      if (c.target_exists) {
        test::write_bytes(dir / c.target, k_old_bytes);
        // A mode that a new file would not get under the common umask 022, so keeping it shows
        // that the target's permissions were read and not the link's.
        ASSERT_EQ(chmod((dir / c.target).c_str(), 0640), 0);
      }
      std::string link_text = c.link_text;
      // The test directory's path is not known until it is made, so the absolute link is put
      // together here.
      if (link_text[0] == '@') {
        link_text = dir.path().string() + link_text.substr(1);
      }
      fs::create_symlink(link_text, dir / c.link);
      const std::vector<std::string> before = entries_under(dir.path());

      PendingOutput output(dir / c.link, fast_path);
      open_and_write(output, k_new_bytes);
      ASSERT_TRUE(output.commit().ok());

      // A commit that put the new file at the given name would turn the link into a regular file
      // and leave the target with its old contents.
      EXPECT_TRUE(fs::is_symlink(dir / c.link));
      EXPECT_EQ(fs::read_symlink(dir / c.link), link_text);
      EXPECT_EQ(test::read_bytes(dir / c.target), k_new_bytes);
      if (c.target_exists) {
        EXPECT_EQ(permission_bits(dir / c.target), 0640);
        // The same listing before and after means the target was replaced under its own name, with
        // nothing left beside it or beside the link.
        EXPECT_EQ(entries_under(dir.path()), before);
      } else {
        // A dangling link leads to a file that does not exist yet, so the target is the one new
        // entry. It is added and sorted in, as entries_under() gives a sorted list.
        std::vector<std::string> expected = before;
        expected.emplace_back(c.target);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries_under(dir.path()), expected);
      }
    }
  }
}

// Linux's rule for links in sticky world-writable directories (/tmp), as
// fs.protected_symlinks applies it: another user's link there is not
// followed, unless that user owns the directory; at the end of the path
// and on the way to it alike.
TEST(PendingOutputTest, FollowsALinkInAStickyDirectoryOnlyWhereTheKernelWould) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a link to another user needs root";
  }
  // Three users are involved: root as the one running, this one, and the directory's owner. They
  // must differ, or a row could be followed for the wrong reason.
  constexpr uid_t k_other_user = 65534;  // nobody
  constexpr uid_t k_directory_owner = 4321;
  struct Case {
    const char* name;
    mode_t directory_mode;
    uid_t link_owner;
    const char* link_text;  // the link is shared/out
    // The link is the last part of this path in some rows and a folder on the way in others; the
    // rule has to hold for both.
    const char* output;     // the output's path from the test directory
    const char* target;     // the file written where the link is followed
    bool followed;
  };
  // A link is refused when its directory is both sticky and world-writable and its owner is
  // neither the running user nor the directory's owner. With mode 01777 and a directory owned by
  // 4321, a link of 65534 is refused, while one of 0 or 4321 is followed. Modes 0777 and 01775
  // each lack one of the two bits, so there the link of 65534 is followed too.
  const Case cases[] = {
      {"another user's link", 01777, k_other_user, "../victim.wav", "shared/out", "victim.wav",
       false},
      {"another user's dangling link", 01777, k_other_user, "../new.wav", "shared/out", "new.wav",
       false},
      {"this user's own link", 01777, 0, "../victim.wav", "shared/out", "victim.wav", true},
      {"the directory owner's link", 01777, k_directory_owner, "../victim.wav", "shared/out",
       "victim.wav", true},
      {"another user's link, not sticky", 0777, k_other_user, "../victim.wav", "shared/out",
       "victim.wav", true},
      {"another user's link, sticky but not world-writable", 01775, k_other_user, "../victim.wav",
       "shared/out", "victim.wav", true},
      {"another user's link to a folder", 01777, k_other_user, "../private", "shared/out/x.wav",
       "private/x.wav", false},
      {"another user's link to a folder, deeper", 01777, k_other_user, "../private",
       "shared/out/./x.wav", "private/x.wav", false},
      {"this user's link to a folder", 01777, 0, "../private", "shared/out/x.wav", "private/x.wav",
       true},
      {"another user's link to a folder, not sticky", 0777, k_other_user, "../private",
       "shared/out/x.wav", "private/x.wav", true},
  };
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TempDir dir;
      test::write_bytes(dir / "victim.wav", k_old_bytes);
      fs::create_directory(dir / "private");
      fs::create_directory(dir / "shared");
      ASSERT_EQ(chown((dir / "shared").c_str(), k_directory_owner, 0), 0);
      ASSERT_EQ(chmod((dir / "shared").c_str(), c.directory_mode), 0);
      const fs::path link = dir / "shared" / "out";
      fs::create_symlink(c.link_text, link);
      // lchown() changes the link itself. chown() would go through to the target, and fail where
      // the link is dangling.
      ASSERT_EQ(lchown(link.c_str(), c.link_owner, 0), 0);
      const std::vector<std::string> before = entries_under(dir.path());

      PendingOutput output(dir / c.output, fast_path);
      // The refusal must come from the open, before a byte is written, so this is not left to
      // open_and_write().
      const Status opened = output.open();
      if (!c.followed) {
        EXPECT_EQ(opened.failure, Failure::unsafe_link);
        // The error carries the id of the link's owner; in the refused rows that is the other
        // user.
        EXPECT_EQ(opened.code, link_owner_error(k_other_user)) << opened.code.message();
        EXPECT_EQ(entries_under(dir.path()), before);
        EXPECT_EQ(test::read_bytes(dir / "victim.wav"), k_old_bytes);
        EXPECT_EQ(output_target(dir / c.output), OutputTarget::file);  // left to the open
        continue;
      }
      ASSERT_TRUE(opened.ok()) << opened.code.message();
      ASSERT_TRUE(write_all(output.descriptor(), k_new_bytes).ok());
      ASSERT_TRUE(output.commit().ok());
      EXPECT_EQ(test::read_bytes(dir / c.target), k_new_bytes);
      // Where the link leads to a folder it must survive as well, although the file was made
      // beyond it.
      EXPECT_TRUE(fs::is_symlink(link));
    }
  }
}

// The archive being read is never replaced, whichever name leads to it.
TEST(PendingOutputTest, NeverReplacesTheProtectedFile) {
  struct Case {
    const char* name;
    // Sets up the name under test; the lambdas capture nothing, so they convert to a plain
    // function pointer.
    void (*make)(const fs::path& archive, const fs::path& output);
  };
  const Case cases[] = {
      {"its own name", [](const fs::path&, const fs::path&) {}},
      {"a link to it",
       [](const fs::path& archive, const fs::path& output) {
         // The link holds the bare file name, which is enough because link and archive share a
         // folder.
         fs::create_symlink(archive.filename(), output);
       }},
      {"another name of it", [](const fs::path& archive,
                                const fs::path& output) { fs::create_hard_link(archive, output); }},
  };
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TempDir dir;
      const fs::path archive = dir / "kelbo.dat";
      test::write_bytes(archive, k_old_bytes);
      FileHandle archive_file;
      ASSERT_TRUE(open_for_reading(archive, archive_file).ok());
      FileIdentity identity;
      // The identity comes from the open descriptor and not from a path, so it can match the
      // archive under a link or a second hard link, where comparing names would miss it.
      ASSERT_TRUE(file_identity(archive_file.descriptor(), identity).ok());
      const fs::path output_path =
          std::string_view(c.name) == "its own name" ? archive : dir / "out.wav";
      c.make(archive, output_path);
      const std::vector<std::string> before = dir.entries();

      PendingOutput output(output_path, fast_path);
      // Has to be set before open(), since that is the call that must refuse.
      output.never_replace(identity);
      const Status opened = output.open();
      EXPECT_EQ(opened.failure, Failure::replace);
      EXPECT_EQ(opened.code, is_the_archive_error()) << opened.code.message();
      EXPECT_EQ(dir.entries(), before);
      // Replacing the file or cutting it short would destroy the input of the run, so its bytes
      // are compared and not just its name.
      EXPECT_EQ(test::read_bytes(archive), k_old_bytes);
    }
  }
}

TEST(PendingOutputTest, ALinkLoopIsRefused) {
  TempDir dir;
  // The two links point at each other, so following them must give up with an error and not run on
  // for good.
  fs::create_symlink("b.wav", dir / "a.wav");
  fs::create_symlink("a.wav", dir / "b.wav");
  PendingOutput output(dir / "a.wav");
  EXPECT_EQ(output.open().code, std::errc::too_many_symbolic_link_levels);
  // Both names exist as links, but neither leads to a file.
  EXPECT_FALSE(output.final_exists());
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.wav", "b.wav"}));
}
#endif

// A folder opened once keeps its files, however its path changes: another
// user who renames it away and puts a link to a private folder in its
// place gets nothing written there.
TEST(PendingOutputTest, AnOpenedFolderHoldsItsFilesWhenItsPathIsSwapped) {
  for (const FastPath fast_path : k_fast_paths) {
    SCOPED_TRACE(name_of(fast_path));
    TempDir dir;
    fs::create_directory(dir / "out");
    fs::create_directory(dir / "private");
    Directory folder;
    // Directory::open returns an error code, which is false on success; that is why success is
    // asserted with ASSERT_FALSE.
    ASSERT_FALSE(Directory::open(dir / "out", MissingFolders::refused, folder));
    std::error_code renamed;
    // The overload with an error code does not throw, because a refused rename is the expected
    // outcome on Windows.
    fs::rename(dir / "out", dir / "moved", renamed);
#ifdef _WIN32
    // Windows holds the folder where it is instead; Wine does not.
    if (!renamed && test::running_under_wine()) {
      GTEST_SKIP() << "Wine lets a folder held without delete sharing be renamed";
    }
    EXPECT_TRUE(renamed);
    fs::path written = dir / "out" / "x.wav";
#else
    ASSERT_FALSE(renamed) << renamed.message();
    // The old path now leads to the private folder, so an output that looked the path up again
    // would land there.
    fs::create_directory_symlink("private", dir / "out");
    fs::path written = dir / "moved" / "x.wav";
#endif

    // The output gets the opened folder and a bare name, and no path that could be resolved anew.
    PendingOutput output(folder, "x.wav", fast_path);
    open_and_write(output, k_new_bytes);
    ASSERT_TRUE(output.commit().ok());
    EXPECT_EQ(test::read_bytes(written), k_new_bytes);
    // The file being in the right place is not enough; this also rules out a stray temporary file
    // in the private folder.
    EXPECT_EQ(entries_under(dir / "private"), std::vector<std::string>{});
  }
}

TEST(PendingOutputTest, OpeningAFolderMakesItsMissingPartsOnlyWhenAsked) {
  TempDir dir;
  Directory folder;
  // The missing parts must not be made here. Otherwise the next call would find them and prove
  // nothing about creating them.
  EXPECT_EQ(Directory::open(dir / "a" / "b", MissingFolders::refused, folder),
            std::errc::no_such_file_or_directory);
  // Appending "" gives the path a trailing separator, and the empty last part must not be taken
  // for one more folder to make.
  ASSERT_FALSE(Directory::open(dir / "a" / "b" / "", MissingFolders::created, folder));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  test::write_bytes(dir / "file", k_old_bytes);
  // Permission to create folders does not help when a regular file stands in the way; it is
  // reported and left as it is.
  EXPECT_EQ(Directory::open(dir / "file" / "c", MissingFolders::created, folder),
            std::errc::not_a_directory);
  EXPECT_EQ(entries_under(dir.path()), (std::vector<std::string>{"a", "a/b", "file"}));
}

// Hidden files of the tool's own that no live run holds are what killed
// runs left: the next run's clearing takes them, and only them.
TEST(PendingOutputTest, LeftoversOfKilledRunsAreRemovedAndLiveOnesKept) {
  TempDir dir;
  // Names of the form the tool gives: the prefix and ten characters, here digits or small letters.
  // No process has these files open, which is what marks them as left over.
  const std::vector<std::string> leftovers = {".kelbo2wav.0123456789", ".kelbo2wav.abcdefghij"};
  for (const std::string& name : leftovers) {
    test::write_bytes(dir / name, k_old_bytes);
  }
  // Near misses, each wrong in one respect, so that a looser match on the prefix or the length
  // would delete one of them and show.
  const std::vector<std::string> others = {".kelbo2wav.ABCDEFGHIJ",   // not a name the tool gives
                                           ".kelbo2wav.012345678",    // one letter short
                                           ".kelbo2wav.0123456789x",  // one too many
                                           "kelbo2wav.0123456789",    // not hidden
                                           "vesk_01.wav"};
  for (const std::string& name : others) {
    test::write_bytes(dir / name, k_old_bytes);
  }
  // The name fits the pattern with its ten characters, but it is a folder and must stay.
  fs::create_directory(dir / ".kelbo2wav.folder0000");
  // A run still writing, with its file under a hidden name.
  PendingOutput live(dir / "live.wav", FastPath::avoided);
  // Has to be open before the listing below, so that its hidden name is among those expected to
  // survive.
  open_and_write(live, k_new_bytes);
  std::vector<std::string> expected = dir.entries();
  for (const std::string& name : leftovers) {
    // Both names were written above, so the search finds them; erasing at the end of the vector
    // would be undefined.
    expected.erase(std::find(expected.begin(), expected.end(), name));
  }

  Directory folder;
  ASSERT_FALSE(Directory::open(dir.path(), MissingFolders::refused, folder));
  // The count covers the two leftovers and leaves out the live file, whose name has the same form
  // but which is still held.
  EXPECT_EQ(remove_leftovers(folder), 2);
  EXPECT_EQ(dir.entries(), expected);
  // The live run must be able to finish after another run's clearing, with its contents whole.
  ASSERT_TRUE(live.commit().ok());
  EXPECT_EQ(test::read_bytes(dir / "live.wav"), k_new_bytes);
}

}  // namespace
}  // namespace kelbo::platform
