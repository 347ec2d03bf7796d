// Identity constants: which program this is and where its maker is.
#pragma once

#include "common/appmeta_version.h"

#include <string>
#include <string_view>

namespace appmeta {

#define TANDREL_APP_NAME "Tandrel FREE"

inline constexpr std::string_view VERSION = TANDREL_VERSION;
inline constexpr std::string_view APP_NAME = TANDREL_APP_NAME;
inline constexpr std::string_view APP_LABEL = TANDREL_APP_NAME " " TANDREL_VERSION;

// The maker's real hosts are not ours to name: the reserved example domain
// stands in for them.
inline constexpr std::string_view HOMEPAGE = "https://www.halvernaudio.example/";
inline constexpr std::string_view SHARE_URL = "https://www.halvernaudio.example/downloads";
inline constexpr std::string_view UPDATE_URL = "https://halvernaudio.example/updates";
inline constexpr std::string_view UPDATE_KEY = "tandrel_free";

inline constexpr double THRESHOLD = 0.0001;

#undef TANDREL_APP_NAME

// The system's script runner on macOS; elsewhere the project's own stand-in,
// installed beside the executable, so its path is known once the program
// runs (common/executable_path.cpp).
extern const std::string OSASCRIPT;

} // namespace appmeta
