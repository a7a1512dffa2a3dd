// Hidden names for files that are not complete yet (private to the
// platform layer).
#pragma once

#include <filesystem>

namespace kelbo::platform {

// Temporary names are random enough that a taken one is rare (another run
// writing into the same directory, a leftover of a killed run); each is
// tried this many times before the error is given back.
inline constexpr int k_temporary_name_attempts = 1000;

// A hidden file name that no earlier call of this process gave out:
// `.kelbo2wav.` and ten letters from the process id, a counter and the
// clock (21 bytes, whatever the final name is, so that any name the system
// allows can be written). Another process may still hold it, so it is
// created exclusively.
std::filesystem::path temporary_name();

// Whether `name` has the form temporary_name() gives.
bool is_temporary_name(const std::filesystem::path& name);

}  // namespace kelbo::platform
