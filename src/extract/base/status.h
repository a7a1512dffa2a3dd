// The one result type of every step that can fail, from the system call to
// the track's report: what failed and the system's reason. It is made where
// the failure happens and carried up unchanged.
#pragma once

#include <system_error>

namespace kelbo {

enum class Failure {
  none,
  read,         // reading the archive (or a file the run reads back) failed
  write,        // writing, flushing or closing an output failed
  create,       // an output (or a scratch file) could not be created
  replace,      // the complete file could not be given its final name
  interrupted,  // a stop signal came first
  unsafe_link,  // the output name leads through a link the tool will not follow
  no_memory,    // an allocation failed while the output was made
};

struct [[nodiscard]] Status {
  Failure failure = Failure::none;
  std::error_code code;  // the system's reason, where it gave one

  [[nodiscard]] bool ok() const { return failure == Failure::none; }

  static Status read_error(std::error_code code) { return {Failure::read, code}; }
  static Status write_error(std::error_code code) { return {Failure::write, code}; }
  static Status create_error(std::error_code code) { return {Failure::create, code}; }
  static Status replace_error(std::error_code code) { return {Failure::replace, code}; }
  static Status interrupted() { return {Failure::interrupted, {}}; }
  static Status unsafe_link(std::error_code code) { return {Failure::unsafe_link, code}; }
  static Status no_memory() {
    return {Failure::no_memory, std::make_error_code(std::errc::not_enough_memory)};
  }

  friend bool operator==(const Status&, const Status&) = default;
};

}  // namespace kelbo
