// How much memory the program may take: the machine's physical memory and
// the memory limit of the control group (cgroup) the program runs in. The
// reading of the kernel's texts is kept apart from the files, so that tests
// can feed it made-up ones.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace audio::detail {

// The contents of a file, nullopt when it cannot be read.
using ReadText = std::function<std::optional<std::string>(const std::string& path)>;

// The value of a cgroup memory limit file (v2 memory.max, v1
// memory.limit_in_bytes), in bytes; nullopt for "max", for the huge number
// by which v1 says "unlimited", and for anything that is not a number.
std::optional<std::uint64_t> parse_memory_limit(std::string_view text);

// The smallest memory limit that binds the program: the one on its own
// cgroup or on any ancestor up to the top of what is mounted, in either
// version. proc_cgroup and mountinfo are the texts of /proc/self/cgroup and
// /proc/self/mountinfo; read gives a limit file's contents. nullopt when no
// limit is set.
std::optional<std::uint64_t> cgroup_memory_limit(std::string_view proc_cgroup, std::string_view mountinfo,
                                                 const ReadText& read);

// The machine's physical memory in bytes, nullopt when the system does not say.
std::optional<std::uint64_t> physical_memory();

// The same limit for this process, read from /proc and the cgroup files.
std::optional<std::uint64_t> own_cgroup_memory_limit();

} // namespace audio::detail
