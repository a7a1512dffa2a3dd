#include "platform/system_error.h"

#include <string>

namespace kelbo::platform {
namespace {

// The platform layer's own reasons, where the system has none.
class FileProblemCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "kelbo2wav file"; }
  [[nodiscard]] std::string message(int code) const override {
    switch (code) {
      case k_is_the_archive:
        return "Is the archive being read";
      case k_open_file_link:
        return "Is a link to an open file, not a path";
      default:
        return "Not a regular file";
    }
  }
  static constexpr int k_not_a_regular_file = 1;
  static constexpr int k_is_the_archive = 2;
  static constexpr int k_open_file_link = 3;
};

const FileProblemCategory& file_problem_category() {
  static const FileProblemCategory category;
  return category;
}

}  // namespace

std::error_code not_a_regular_file_error() {
  return {FileProblemCategory::k_not_a_regular_file, file_problem_category()};
}

std::error_code is_the_archive_error() {
  return {FileProblemCategory::k_is_the_archive, file_problem_category()};
}

std::error_code open_file_link_error() {
  return {FileProblemCategory::k_open_file_link, file_problem_category()};
}

}  // namespace kelbo::platform
