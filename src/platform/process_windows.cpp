// The process on Windows: console events as stops, console and redirected
// standard streams, and cores.
#include "platform/process_windows.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_headers.h"
#include "platform/process.h"
#include "platform/stop_signal.h"
#include "platform/system_error.h"
#include "platform/utf16.h"

namespace kelbo::platform {
namespace {

// The exit status of a process ended by Ctrl-C (STATUS_CONTROL_C_EXIT),
// what cmd and PowerShell show for a program that Ctrl-C stopped.
constexpr DWORD k_control_c_exit = 0xC000'013Au;

// How often, and for how long at most, the console handler cancels the calls
// still blocked after a stop: a thread may enter its call just after it was
// told to stop, so one cancel is not enough. 100 rounds of 10 ms: a second.
constexpr DWORD k_cancel_interval_ms = 10;
constexpr int k_cancel_rounds = 100;

// The threads now in a cancellable call, each as a real handle to itself.
std::mutex g_calls_mutex;
std::vector<HANDLE> g_blocked_threads;

// This thread's own handle, made once (GetCurrentThread() is a pseudo
// handle that would name the canceller's thread).
HANDLE this_thread_handle() {
  struct Owned {
    Owned() {
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle, 0,
                      FALSE, DUPLICATE_SAME_ACCESS);
    }
    ~Owned() {
      if (handle != nullptr) {
        CloseHandle(handle);
      }
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    HANDLE handle = nullptr;
  };
  thread_local const Owned owned;
  return owned.handle;
}

// Cancels the blocked calls until none is left; false if some are still
// blocked when the rounds run out.
bool cancel_blocked_calls() {
  for (int round = 0; round < k_cancel_rounds; ++round) {
    {
      const std::lock_guard lock(g_calls_mutex);
      if (g_blocked_threads.empty()) {
        return true;
      }
      for (const HANDLE thread : g_blocked_threads) {
        CancelSynchronousIo(thread);
      }
    }
    Sleep(k_cancel_interval_ms);
  }
  return false;
}

// Runs on a thread of its own. Ctrl-C and Ctrl-Break ask the run to stop as
// SIGINT does on POSIX; closing the console window as SIGTERM does, and the
// system ends the process once this returns, so it waits for the run to
// clean up and exit (the system's timeout ends it otherwise).
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      record_stop(SIGINT);
      break;
    case CTRL_CLOSE_EVENT:
      record_stop(SIGTERM);
      break;
    default:
      return FALSE;
  }
  if (!cancel_blocked_calls()) {
    // The system could not cancel a write (Wine cannot cancel one blocked
    // in a Unix pipe): the process ends here, with the status a stop gives.
    // Its unfinished files go with their handles, being marked for deletion
    // until they are complete; what had been said on the console stays.
    TerminateProcess(GetCurrentProcess(), k_control_c_exit);
  }
  if (event == CTRL_CLOSE_EVENT) {
    Sleep(INFINITE);
  }
  return TRUE;
}

HANDLE standard_handle(StandardStream stream) {
  return GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

std::FILE* standard_file(StandardStream stream) {
  return stream == StandardStream::output ? stdout : stderr;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// The first failure of WriteConsoleW on each stream, for flush_standard.
std::error_code g_console_errors[2];

std::error_code& console_error(StandardStream stream) {
  return g_console_errors[stream == StandardStream::output ? 0 : 1];
}

// The most UTF-16 units one WriteConsoleW call is given; older consoles
// refuse calls much larger than this.
constexpr std::size_t k_console_call_units = 8192;

}  // namespace

CancellableCall::CancellableCall() {
  const std::lock_guard lock(g_calls_mutex);
  g_blocked_threads.push_back(this_thread_handle());
}

CancellableCall::~CancellableCall() {
  const std::lock_guard lock(g_calls_mutex);
  const auto mine =
      std::find(g_blocked_threads.begin(), g_blocked_threads.end(), this_thread_handle());
  if (mine != g_blocked_threads.end()) {
    g_blocked_threads.erase(mine);
  }
}

void catch_stop_signals(std::atomic<int>& stop) {
  record_stops_in(stop);
  // A Ctrl-C that the process was started to ignore (the console's ignore
  // flag, inherited) never reaches the handler; Ctrl-Break always does.
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void die_by_signal(int /*signal_number*/) { ExitProcess(k_control_c_exit); }

// GetTempPathW reads TMP, then TEMP.
std::span<const std::string_view> temporary_directory_variables() {
  static constexpr std::array<std::string_view, 2> k_variables = {"TMP", "TEMP"};
  return k_variables;
}

// The C runtime gives a console program its three standard streams.
bool fill_closed_standard_descriptors() { return false; }

// Explorer starts a console program (double-clicked, or a file dropped on
// it) in a console of its own, which closes as the program ends; a command
// prompt shares its console with the program.
bool alone_in_own_console() {
  if (!is_console(GetStdHandle(STD_INPUT_HANDLE)) ||
      !is_console(standard_handle(StandardStream::output)) ||
      !is_console(standard_handle(StandardStream::error))) {
    return false;
  }
  std::array<DWORD, 2> processes{};
  return GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1;
}

void wait_for_enter() {
  constexpr std::array<wchar_t, 4> k_line_ends = {L'\r', L'\n', L'\x1a', L'\x04'};
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Keys pressed while the run went on do not close the window unread.
  FlushConsoleInputBuffer(input);
  std::array<wchar_t, 64> line{};
  DWORD read = 0;
  while (ReadConsoleW(input, line.data(), static_cast<DWORD>(line.size()), &read, nullptr) != 0 &&
         read > 0) {
    // Enter, or the end of the console's input (Ctrl-Z, or the Ctrl-D a
    // terminal sends where its input ended).
    const auto end = line.begin() + read;
    if (std::find_first_of(line.begin(), end, k_line_ends.begin(), k_line_ends.end()) != end) {
      return;
    }
  }
}

// A console, not merely a character device: NUL is one of those too.
bool standard_output_is_terminal() { return is_console(standard_handle(StandardStream::output)); }

bool standard_error_is_terminal() { return is_console(standard_handle(StandardStream::error)); }

// The C runtime's descriptors carry no file identity to compare.
bool standard_streams_share_a_file() { return false; }

void use_binary_standard_output() { _setmode(_fileno(stdout), _O_BINARY); }

void write_standard(StandardStream stream, std::string_view text) {
  const HANDLE handle = standard_handle(stream);
  if (!is_console(handle)) {
    std::fwrite(text.data(), 1, text.size(), standard_file(stream));
    return;
  }
  // A console shows UTF-16, whatever its code page.
  std::fflush(standard_file(stream));
  const std::wstring wide = utf16_from_utf8(text);
  std::size_t written_units = 0;
  while (written_units < wide.size()) {
    std::size_t units = std::min(wide.size() - written_units, k_console_call_units);
    // A surrogate pair stays in one call.
    if (units > 1 && written_units + units < wide.size() &&
        IS_HIGH_SURROGATE(wide[written_units + units - 1])) {
      --units;
    }
    DWORD put = 0;
    if (WriteConsoleW(handle, wide.data() + written_units, static_cast<DWORD>(units), &put,
                      nullptr) == 0 ||
        put == 0) {
      if (!console_error(stream)) {
        console_error(stream) = windows_error(GetLastError());
      }
      return;
    }
    written_units += put;
  }
}

std::error_code flush_standard(StandardStream stream) {
  if (const std::error_code error = console_error(stream)) {
    return error;
  }
  std::FILE* file = standard_file(stream);
  errno = 0;
  if (std::fflush(file) != 0 || std::ferror(file) != 0) {
    return errno_error(errno != 0 ? errno : EIO);
  }
  return {};
}

int available_cores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

// Windows has no such limits of its own.
void fit_allocator_to_memory_limit() {}

}  // namespace kelbo::platform
