// What the run driver asks of the process and its platform: stopping
// cleanly on a terminating signal, standard output that may be a broken
// pipe or a terminal, and the number of cores to work on.
#pragma once

#include <atomic>
#include <span>
#include <string_view>
#include <system_error>

namespace kelbo::platform {

// Catches the signals that ask a program to stop (SIGINT, SIGTERM, and on
// POSIX SIGHUP and SIGQUIT), recording the first in `stop` so that the run
// can remove its unfinished files; later signals are recorded nowhere and
// do not interrupt the cleanup. A signal that was ignored when the process
// started (nohup, `trap '' INT`) stays ignored. Also ignores SIGPIPE, so a
// broken standard output is an error to report, not a silent death, and
// SIGXFSZ, so that a write past the file-size limit (ulimit -f) fails with
// "File too large" on that track instead of ending the run unannounced.
void catch_stop_signals(std::atomic<int>& stop);

// The environment variables that name the temporary directory, in the
// order the system reads them: TMPDIR on POSIX; TMP, then TEMP on Windows.
std::span<const std::string_view> temporary_directory_variables();

// Ends the process by `signal_number` with its default action, so that the
// parent sees a death by that signal (a shell reports 128 + N); on Windows,
// with the status of a process that Ctrl-C ended (0xC000013A). Returns only
// if the signal did not end the process.
void die_by_signal(int signal_number);

// Opens the null device on each of descriptors 0, 1 and 2 that the process
// was started without (`kelbo2wav <&- >&-`), so that no file the run opens
// takes one of those numbers: text meant for standard output would
// otherwise go into an output file. Where the null device cannot be opened
// (a private /dev without it), the number gets the end of a pipe whose
// other end is closed, which takes no data (reads end at once, writes fail,
// and SIGPIPE is then ignored from the start). Returns whether standard
// output was closed; what is written there is then lost, which the run
// reports as a failed standard output.
bool fill_closed_standard_descriptors();

// Whether the process is the only one of a console that closes when it
// ends (Windows: started from Explorer, double-clicked or given a dropped
// file), with none of its standard streams redirected. Never on POSIX.
bool alone_in_own_console();
// Waits until Enter is pressed on that console.
void wait_for_enter();

// Whether standard output and standard error are one file or pipe
// (`>log 2>&1`), so that their text runs together.
bool standard_streams_share_a_file();

// Whether standard output is a terminal (on Windows, a console).
bool standard_output_is_terminal();

enum class StandardStream { output, error };

// Writes UTF-8 `text` to the stream, buffered until flush_standard: the
// bytes as they are on POSIX; on Windows a console is given the text as
// UTF-16 (WriteConsoleW), anything else the UTF-8 bytes.
void write_standard(StandardStream stream, std::string_view text);

// Flushes the stream; the reason if this or an earlier write failed.
[[nodiscard]] std::error_code flush_standard(StandardStream stream);

// Whether standard error is a terminal (where a progress line may be redrawn).
bool standard_error_is_terminal();

// Puts standard output into binary mode (Windows translates line ends
// otherwise); nothing elsewhere.
void use_binary_standard_output();

// The cores this process may run on (its affinity mask where the system has
// one), at least 1.
int available_cores();

// Under a limit on the process's memory (ulimit -v or -d), has the C
// library's allocator keep what the run needs within it: on Linux, glibc's
// one arena for every thread (each thread's own holds 64 MiB of address
// space however little it uses, and takes 128 MiB while it is made), with
// freed memory kept for the next allocation rather than handed back to the
// system, where a new thread's stack could take it before the codec library
// it was lent to (extract/base/memory_reserve.h) does; only blocks of many
// megabytes (a cover) are mapped and unmapped alone. Nothing without a
// limit, nor elsewhere. Call it before any thread starts.
void fit_allocator_to_memory_limit();

}  // namespace kelbo::platform
