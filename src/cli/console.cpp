#include "cli/console.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "cli/messages.h"

namespace kelbo::cli {

using platform::StandardStream;

Console::Console(bool messages_on_standard_error, bool standard_output_closed)
    : messages_(messages_on_standard_error ? StandardStream::error : StandardStream::output),
      standard_output_closed_(standard_output_closed) {}

void Console::print(std::string_view text) {
  clear_progress();
  write_shown(text, [this](std::string_view piece) { platform::write_standard(messages_, piece); });
  at_line_start_ = text.empty() ? at_line_start_ : text.back() == '\n';
}

void Console::print_document(std::string_view text) {
  clear_progress();
  platform::write_standard(StandardStream::output, text);
  document_written_ = true;
}

void Console::report(std::string_view diagnostic) {
  clear_progress();
  check_messages();
  if (!at_line_start_ && messages_ == StandardStream::output &&
      platform::standard_output_is_terminal()) {
    // A message without a line break ("kelbo.dat not found.") must not
    // run on into the diagnostic on the same terminal.
    print("\n");
    check_messages();
  } else if (!at_line_start_ && messages_ == StandardStream::output &&
             platform::standard_streams_share_a_file()) {
    // Nor in one file or pipe (`>log 2>&1`): the line ends on standard
    // error, so that what standard output carries stays as it is.
    platform::write_standard(StandardStream::error, "\n");
    at_line_start_ = true;
  }
  write_diagnostic(diagnostic);
}

// A carriage return goes back to the line's start; spaces cover what a
// longer line drew before. Plain characters, so that every terminal and
// console shows the same.
void Console::show_progress(std::string_view line) {
  check_messages();
  const std::size_t cover = progress_width_ > line.size() ? progress_width_ - line.size() : 0;
  std::string drawn = "\r";
  drawn += line;
  drawn.append(cover, ' ');
  platform::write_standard(StandardStream::error, drawn);
  (void)platform::flush_standard(StandardStream::error);
  progress_width_ = line.size();
}

void Console::clear_progress() {
  if (progress_width_ > 0) {
    std::string blank = "\r";
    blank.append(progress_width_, ' ');
    blank += '\r';
    platform::write_standard(StandardStream::error, blank);
    (void)platform::flush_standard(StandardStream::error);
    progress_width_ = 0;
  }
}

void Console::check_messages() {
  check_stream(messages_);
  if (document_written_ && messages_ != StandardStream::output) {
    check_stream(StandardStream::output);
  }
}

void Console::check_stream(StandardStream stream) {
  std::error_code error = platform::flush_standard(stream);
  if (stream == StandardStream::output && standard_output_closed_) {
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
  write_shown(diagnostic, [](std::string_view piece) {
    platform::write_standard(StandardStream::error, piece);
  });
  platform::write_standard(StandardStream::error, "\n");
  (void)platform::flush_standard(StandardStream::error);
}

}  // namespace kelbo::cli
