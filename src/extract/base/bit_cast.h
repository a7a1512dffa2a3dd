// std::bit_cast where the standard library has it. The libc++ of Emscripten
// 3.1.6 (the web edition's) lacks it, though its clang has the builtin that
// the library's own version is made of.
#pragma once

#include <bit>
#include <type_traits>

namespace kelbo {

#if defined(__cpp_lib_bit_cast)
using std::bit_cast;
#else
template <typename To, typename From>
requires(sizeof(To) == sizeof(From) && std::is_trivially_copyable_v<To> &&
         std::is_trivially_copyable_v<From>) constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
#endif

}  // namespace kelbo
