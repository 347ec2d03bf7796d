// Path text and the file-system test that the engine's load, its verdict
// and its scans share.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace audio::detail {

// `dir` joined with `name` by one "/", none added when `dir` already ends in
// one; an empty `dir` gives `name` itself.
std::string join(const std::string& dir, std::string_view name);

// What follows the last "/", or all of `path` when it holds none.
std::string_view base_name(std::string_view path);

// The type of what `path` names, links followed (S_IFREG, S_IFDIR, ...);
// none when nothing can be examined there (missing, a dangling link, no
// permission). Never fails otherwise.
std::optional<mode_t> file_type(const std::string& path);

} // namespace audio::detail
