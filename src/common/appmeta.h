// Identity constants: which program this is and where its maker is.
#pragma once

#include "appmeta_version.h"

#include <string>
#include <string_view>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#include <climits>
#include <cstdlib>
#else
#include <climits>
#include <unistd.h>
#endif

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

// Absolute path of the running executable, as the system reports it; empty
// when the system does not tell. Asked of the system itself because the
// engine loads before any Qt application exists.
inline std::string executable_path()
{
#ifdef __APPLE__
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string raw(size, '\0');
    if (_NSGetExecutablePath(raw.data(), &size) != 0)
        return {};
    char resolved[PATH_MAX];
    if (!realpath(raw.c_str(), resolved))
        return {};
    return resolved;
#else
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
#endif
}

// The folder that holds the running executable, without a trailing "/"
// (but "/" itself); empty when the system does not tell.
inline std::string executable_dir()
{
    const std::string exe = executable_path();
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

// The system's script runner on macOS; elsewhere the project's own stand-in,
// installed beside the executable.
#ifdef __APPLE__
inline const std::string OSASCRIPT = "/usr/bin/osascript";
#else
inline const std::string OSASCRIPT = executable_dir() + "/osascript";
#endif

} // namespace appmeta
