/*
 * Joins and splits paths purely as text; only the type test asks the file system.
 */
#include "engine/detail/file_system.h"

#include <sys/stat.h>

namespace audio::detail {

std::string join(const std::string& dir, std::string_view name)
{
    std::string path = dir;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

std::string_view base_name(std::string_view path)
{
    const auto slash = path.rfind('/');
    // The result points into the caller's characters and must not outlive them; "a/b/" gives an
    // empty name.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<mode_t> file_type(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // Dropping the permission bits lets callers compare the result with S_IFREG or S_IFDIR by ==.
    return st.st_mode & S_IFMT;
}

} // namespace audio::detail
