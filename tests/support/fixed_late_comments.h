// Comments that come at the end, as the loudness figures do: a fixed list,
// or a failure, within a given room. For the tests of the sinks that fill
// them in at the end.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "extract/base/status.h"
#include "extract/tags/late_comments.h"

namespace kelbo::test {

class FixedLateComments final : public LateComments {
 public:
  FixedLateComments(std::size_t room, std::vector<std::string> comments, Status status)
      : room_(room), comments_(std::move(comments)), status_(status) {}
  [[nodiscard]] std::size_t max_bytes() const override { return room_; }
  Status wait(std::vector<std::string>& comments) const override {
    comments = comments_;
    return status_;
  }

 private:
  std::size_t room_;
  std::vector<std::string> comments_;
  Status status_;
};

// How a sink fares with late comments of `bytes` as stored in `room`, and
// when the work they come from fails or is stopped.
struct LateCommentsCase {
  const char* name;
  std::size_t room;
  Status status;
  Failure expected;
};
inline std::vector<LateCommentsCase> late_comments_cases(std::size_t bytes) {
  return {
      {"room to spare", bytes + 100, {}, Failure::none},
      {"exactly the room", bytes, {}, Failure::none},
      {"more than the room", bytes - 1, {}, Failure::write},
      {"their work failed", bytes, Status::read_error(std::make_error_code(std::errc::io_error)),
       Failure::read},
      {"stopped meanwhile", bytes, Status::interrupted(), Failure::interrupted},
  };
}

}  // namespace kelbo::test
