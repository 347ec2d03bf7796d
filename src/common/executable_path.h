// Where the running executable lives, asked of the system itself: the
// engine loads, and looks for a private libsndfile beside the executable,
// before any Qt application exists.
#pragma once

#include <string>

namespace common {

// Absolute path of the running executable, as the system reports it; empty
// when the system does not tell.
std::string executable_path();

// The folder that holds the running executable, without a trailing "/"
// (but "/" itself); empty when the system does not tell.
std::string executable_dir();

} // namespace common
