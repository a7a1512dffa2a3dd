// Comments that come at the end, as the loudness figures do: a fixed list,
// or a failure, within a given room. For the tests of the sinks that fill
// them in at the end.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "extract/late_comments.h"
#include "extract/status.h"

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

}  // namespace kelbo::test
