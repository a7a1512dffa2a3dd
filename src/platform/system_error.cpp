#include "platform/system_error.h"

#include <string>

namespace kelbo::platform {
namespace {

// The platform layer's own reasons, where the system has none.
class FileProblemCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "kelbo2wav file"; }
  [[nodiscard]] std::string message(int /*code*/) const override { return "Not a regular file"; }
};

}  // namespace

std::error_code not_a_regular_file_error() {
  static const FileProblemCategory category;
  return {1, category};
}

}  // namespace kelbo::platform
