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
  std::fwrite(text.data(), 1, text.size(), messages_);
  at_line_start_ = text.empty() ? at_line_start_ : text.back() == '\n';
}

void Console::report(std::string_view diagnostic) {
  check_messages();
  if (!at_line_start_ && messages_ == stdout && platform::standard_output_is_terminal()) {
    // A message without a line break ("kelbo.dat not found.") must not
    // run on into the diagnostic on the same terminal.
    print("\n");
    check_messages();
  } else if (!at_line_start_ && messages_ == stdout && platform::standard_streams_share_a_file()) {
    // Nor in one file or pipe (`>log 2>&1`): the line ends on standard
    // error, so that what standard output carries stays as it is.
    std::fputc('\n', stderr);
    at_line_start_ = true;
  }
  write_diagnostic(diagnostic);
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
