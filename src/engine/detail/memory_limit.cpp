#include "engine/detail/memory_limit.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <vector>

#include <unistd.h>

namespace audio::detail {

namespace {

std::string_view trimmed(std::string_view s)
{
    constexpr std::string_view SPACE = " \t\r\n";
    const auto first = s.find_first_not_of(SPACE);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(SPACE) - first + 1);
}

std::vector<std::string_view> split(std::string_view s, char by)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(by);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        s.remove_prefix(at + 1);
    }
}

bool lists(std::string_view comma_list, std::string_view item)
{
    for (const auto entry : split(comma_list, ','))
        if (entry == item)
            return true;
    return false;
}

// mountinfo writes a space, tab, newline or backslash in a path as a
// backslash and three octal digits.
std::string unescaped(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// One cgroup hierarchy that holds the memory controller: where the program
// sits in it (from /proc/self/cgroup), and the limit file's name there.
struct Hierarchy {
    bool v2;
    std::string_view path;
};

std::vector<Hierarchy> memory_hierarchies(std::string_view proc_cgroup)
{
    std::vector<Hierarchy> found;
    for (const auto line : split(proc_cgroup, '\n')) {
        // id:controllers:path, and the path may hold colons of its own.
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const auto id = line.substr(0, first);
        const auto controllers = line.substr(first + 1, second - first - 1);
        const auto path = line.substr(second + 1);
        if (id == "0" && controllers.empty())
            found.push_back({true, path});
        else if (lists(controllers, "memory"))
            found.push_back({false, path});
    }
    return found;
}

// A cgroup file system as mounted: the cgroup seen at its mount point (its
// root), and that mount point.
struct CgroupMount {
    bool v2;
    std::string root;
    std::string point;
};

std::vector<CgroupMount> cgroup_mounts(std::string_view mountinfo)
{
    std::vector<CgroupMount> found;
    for (const auto line : split(mountinfo, '\n')) {
        // id parent major:minor root point options [optional...] - type source super-options
        const auto fields = split(line, ' ');
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        if (dash + 3 >= fields.size())
            continue;
        const auto type = fields[dash + 1];
        const auto super_options = fields[dash + 3];
        if (type == "cgroup2")
            found.push_back({true, unescaped(fields[3]), unescaped(fields[4])});
        else if (type == "cgroup" && lists(super_options, "memory"))
            found.push_back({false, unescaped(fields[3]), unescaped(fields[4])});
    }
    return found;
}

// The program's cgroup below a mount whose root is `root`: its path from
// there on, "" for the root itself. A cgroup outside what the mount shows
// (a path of "/.." in another cgroup namespace) leaves only the mount's
// root to look at, the nearest the program can see.
std::string_view below(std::string_view root, std::string_view path)
{
    if (path == "/.." || path.starts_with("/../"))
        return {};
    if (root == "/")
        return path == "/" ? std::string_view{} : path;
    if (path == root)
        return {};
    if (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/')
        return path.substr(root.size());
    return {};
}

void lower(std::optional<std::uint64_t>& limit, std::optional<std::uint64_t> other)
{
    if (other && (!limit || *other < *limit))
        limit = other;
}

} // namespace

std::optional<std::uint64_t> parse_memory_limit(std::string_view text)
{
    // v1 has no word for "no limit": it reports the largest count of pages
    // it keeps, times the page size, just under 2^63. No machine has 2^62.
    constexpr std::uint64_t UNLIMITED = std::uint64_t{1} << 62;
    text = trimmed(text);
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || bytes >= UNLIMITED)
        return std::nullopt;
    return bytes;
}

std::optional<std::uint64_t> cgroup_memory_limit(std::string_view proc_cgroup, std::string_view mountinfo,
                                                 const ReadText& read)
{
    const auto mounts = cgroup_mounts(mountinfo);
    std::optional<std::uint64_t> limit;
    for (const auto& h : memory_hierarchies(proc_cgroup)) {
        const std::string_view file = h.v2 ? "/memory.max" : "/memory.limit_in_bytes";
        for (const auto& m : mounts) {
            if (m.v2 != h.v2)
                continue;
            // A limit on any ancestor binds the program too: from its own
            // cgroup up to the mount's root.
            std::string_view rel = below(m.root, h.path);
            for (;;) {
                if (const auto text = read(m.point + std::string(rel) + std::string(file)))
                    lower(limit, parse_memory_limit(*text));
                if (rel.empty())
                    break;
                rel = rel.substr(0, rel.rfind('/'));
            }
        }
    }
    return limit;
}

std::optional<std::uint64_t> physical_memory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

std::optional<std::uint64_t> own_cgroup_memory_limit()
{
    const ReadText read = [](const std::string& path) -> std::optional<std::string> {
        std::ifstream in(path);
        if (!in)
            return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto cgroup = read("/proc/self/cgroup");
    const auto mountinfo = read("/proc/self/mountinfo");
    if (!cgroup || !mountinfo)
        return std::nullopt;
    return cgroup_memory_limit(*cgroup, *mountinfo, read);
}

} // namespace audio::detail
