#include "cli/console.h"

#include <cerrno>
#include <system_error>

#include "cli/messages.h"

namespace kelbo::cli {

using platform::StandardStream;

Console::Console(bool audio_on_standard_output, bool standard_output_closed)
    : messages_(audio_on_standard_output ? StandardStream::error : StandardStream::output),
      standard_output_closed_(standard_output_closed) {}

void Console::print(std::string_view text) {
  platform::write_standard(messages_, text);
  at_line_start_ = text.empty() ? at_line_start_ : text.back() == '\n';
}

void Console::report(std::string_view diagnostic) {
  check_messages();
  if (!at_line_start_ && messages_ == StandardStream::output &&
      platform::standard_output_is_terminal()) {
    // A message without a line break ("kelbo.dat not found.") must not
    // run on into the diagnostic on the same terminal.
    print("\n");
    check_messages();
  }
  write_diagnostic(diagnostic);
}

void Console::check_messages() {
  std::error_code error = platform::flush_standard(messages_);
  if (messages_ == StandardStream::output && standard_output_closed_) {
    // What writing to the closed descriptor would have said.
    error = std::error_code(EBADF, std::generic_category());
  }
  if (error && !messages_failed_) {
    messages_failed_ = true;
    write_diagnostic(cannot_write_console(error));
  }
}

int Console::finish(ExitStatus status) {
  check_messages();
  return static_cast<int>(messages_failed_ ? ExitStatus::failure : status);
}

int Console::fail(std::string_view diagnostic) {
  (void)platform::flush_standard(StandardStream::output);
  write_diagnostic(diagnostic);
  return static_cast<int>(ExitStatus::failure);
}

void Console::write_diagnostic(std::string_view diagnostic) {
  // In pieces, so that nothing is allocated: this also reports running out
  // of memory.
  platform::write_standard(StandardStream::error, "kelbo2wav: ");
  platform::write_standard(StandardStream::error, diagnostic);
  platform::write_standard(StandardStream::error, "\n");
  (void)platform::flush_standard(StandardStream::error);
}

}  // namespace kelbo::cli
