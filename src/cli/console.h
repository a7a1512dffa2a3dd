// The tool's one writer of standard output and standard error.
#pragma once

#include <cstddef>
#include <string_view>

#include "cli/run.h"
#include "platform/process.h"

namespace kelbo::cli {

// Messages go to standard output, or to standard error while standard
// output carries audio or a JSON document; diagnostics always go to
// standard error, one line each behind the tool's prefix. A standard output that fails (a closed
// pipe, a full disk) is said once and makes the run fail at the end, but
// does not stop the extraction. All text is UTF-8 (on a Windows console,
// shown as the characters it encodes).
class Console {
 public:
  Console(bool messages_on_standard_error, bool standard_output_closed);

  // Whether the process was started without a standard output (the null
  // device stands in for it).
  [[nodiscard]] bool standard_output_closed() const { return standard_output_closed_; }

  void print(std::string_view text);
  // The one document a run puts on standard output (--list --json),
  // wherever the messages go.
  void print_document(std::string_view text);

  // One diagnostic line. Pending messages go out first, so that the two
  // streams interleave in the order things happened.
  void report(std::string_view diagnostic);

  // Draws `line` over the progress line on standard error (a terminal),
  // which print and report erase before they write.
  void show_progress(std::string_view line);
  // Erases the progress line, if one is drawn.
  void clear_progress();

  // Flushes the messages; says once if standard output has failed.
  void check_messages();

  // The exit status, after a last check of the messages.
  int finish(ExitStatus status);

  // For a failure before or outside a console's life (running out of
  // memory): writes what is pending on standard output, then `diagnostic`
  // as one line on standard error, and gives the exit status of a failure.
  static int fail(std::string_view diagnostic);

 private:
  static void write_diagnostic(std::string_view diagnostic);
  void check_stream(platform::StandardStream stream);

  platform::StandardStream messages_;
  bool standard_output_closed_;
  bool at_line_start_ = true;
  bool messages_failed_ = false;
  bool document_written_ = false;
  std::size_t progress_width_ = 0;  // the progress line's characters; 0: none drawn
};

}  // namespace kelbo::cli
