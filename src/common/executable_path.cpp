/*
 * Asks the system for the executable's path, cuts it to its folder and, outside macOS, builds the
 * script runner's path from that during static initialisation.
 */
#include "common/executable_path.h"

#include "common/appmeta.h"

#include <climits>

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <cstdint>
#include <cstdlib>
#else
#include <unistd.h>
#endif

namespace common {

std::string executable_path()
{
#ifdef __APPLE__
    std::uint32_t size = 0;
    // Fails for want of room, but sets size to the bytes needed.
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
    // readlink adds no terminator, so n gives the length.
    return std::string(buf, static_cast<std::size_t>(n));
#endif
}

std::string executable_dir()
{
    const std::string exe = executable_path();
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos)
        return {};
    // "/opt/app/run" gives "/opt/app"; "/run" gives "/", not an empty string.
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

} // namespace common

#ifdef __APPLE__
const std::string appmeta::OSASCRIPT = "/usr/bin/osascript";
#else
// Computed at run time: static initialisers in other source files must not rely on it.
const std::string appmeta::OSASCRIPT = common::executable_dir() + "/osascript";
#endif
