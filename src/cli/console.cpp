#include "cli/console.h"

#include <cerrno>
#include <system_error>

#include "cli/messages.h"
#include "platform/process.h"

namespace kelbo::cli {

Console::Console(bool audio_on_standard_output, bool standard_output_closed)
    : messages_(audio_on_standard_output ? stderr : stdout),
      standard_output_closed_(standard_output_closed) {}

void Console::print(std::string_view text) {
  clear_progress();
  std::fwrite(text.data(), 1, text.size(), messages_);
  at_line_start_ = text.empty() ? at_line_start_ : text.back() == '\n';
}

void Console::report(std::string_view diagnostic) {
  clear_progress();
  check_messages();
  if (!at_line_start_ && messages_ == stdout && platform::standard_output_is_terminal()) {
    // A message without a line break ("kelbo.dat not found.") must not
    // run on into the diagnostic on the same terminal.
    print("\n");
    check_messages();
  }
  write_diagnostic(diagnostic);
}

// A carriage return goes back to the line's start; spaces cover what a
// longer line drew before. Plain characters, so that every terminal and
// console shows the same.
void Console::show_progress(std::string_view line) {
  check_messages();
  const std::size_t cover = progress_width_ > line.size() ? progress_width_ - line.size() : 0;
  std::fprintf(stderr, "\r%.*s%*s", static_cast<int>(line.size()), line.data(),
               static_cast<int>(cover), "");
  std::fflush(stderr);
  progress_width_ = line.size();
}

void Console::clear_progress() {
  if (progress_width_ > 0) {
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(progress_width_), "");
    std::fflush(stderr);
    progress_width_ = 0;
  }
}

void Console::check_messages() {
  errno = 0;
  bool failed = std::fflush(messages_) != 0 || std::ferror(messages_) != 0;
  if (messages_ == stdout && standard_output_closed_) {
    failed = true;
    errno = EBADF;  // what writing to the closed descriptor would have said
  }
  if (failed && !messages_failed_) {
    messages_failed_ = true;
    write_diagnostic(cannot_write_console(std::error_code(errno, std::generic_category())));
  }
}

int Console::finish(ExitStatus status) {
  check_messages();
  return static_cast<int>(messages_failed_ ? ExitStatus::failure : status);
}

int Console::fail(std::string_view diagnostic) {
  std::fflush(stdout);
  write_diagnostic(diagnostic);
  return static_cast<int>(ExitStatus::failure);
}

void Console::write_diagnostic(std::string_view diagnostic) {
  std::fprintf(stderr, "kelbo2wav: %.*s\n", static_cast<int>(diagnostic.size()), diagnostic.data());
  std::fflush(stderr);
}

}  // namespace kelbo::cli
