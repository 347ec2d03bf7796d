#include "engine/audio.h"

#include "engine/detail/audio_detail.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace audio {

namespace {

using detail::base_name;
using detail::join;

// --- the folder walk ---------------------------------------------------------

// How the listing of one directory ended. A directory that is gone (it does
// not exist, is not a directory, or has become a link since its parent was
// listed) is passed over without a word; one that is there but may not be
// listed, or whose listing failed partway, was not read, and the scan says so.
enum class Listed { whole, gone, refused };

struct Listing {
    Listed outcome = Listed::whole;
    std::vector<std::string> files;   // everything that is neither a directory nor a link to one
    std::vector<std::string> subdirs; // real directories only; links to them are dropped here
};

enum class EntryKind { file, directory, link_to_directory };

EntryKind kind_of(int dir_fd, const dirent& entry)
{
    unsigned char type = entry.d_type;
    if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryKind::file;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR)
        return EntryKind::directory;
    if (type == DT_LNK) {
        struct stat target {};
        if (::fstatat(dir_fd, entry.d_name, &target, 0) == 0 && S_ISDIR(target.st_mode))
            return EntryKind::link_to_directory;
    }
    // Regular files, links to files, dangling links and special entries.
    return EntryKind::file;
}

// Lists one directory in the order the file system returns its entries.
// Nothing is listed when it cannot be listed to the end: a listing that
// fails partway is dropped whole. Below the top, a directory that has
// become a link since its parent was listed is not followed.
Listing list_directory(const std::string& path, bool follow_link)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        // ELOOP: a link where O_NOFOLLOW allows none, or a loop of links.
        const bool gone = errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
        return Listing{gone ? Listed::gone : Listed::refused, {}, {}};
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return Listing{Listed::refused, {}, {}};
    }
    Listing listing;
    bool complete = false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            complete = errno == 0;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        switch (kind_of(fd, *entry)) {
        case EntryKind::file: listing.files.emplace_back(name); break;
        case EntryKind::directory: listing.subdirs.emplace_back(name); break;
        case EntryKind::link_to_directory: break;
        }
    }
    ::closedir(dir);
    if (!complete)
        return Listing{Listed::refused, {}, {}};
    return listing;
}

// The scanned folder's own name: the last component of its path made
// absolute and normalised by text, so that "set/", "set/." and "/x/set" all
// give "set", and "/" gives the empty name.
std::string own_name(const std::string& folder)
{
    std::filesystem::path path(folder);
    if (path.is_relative()) {
        std::error_code failed;
        const std::filesystem::path cwd = std::filesystem::current_path(failed);
        if (!failed)
            path = cwd / path;
    }
    std::string name;
    for (const std::filesystem::path& component : path.lexically_normal())
        if (!component.empty() && component != "/")
            name = component.string();
    return name;
}

void record(ScanResult& result, DualMonoVerdict verdict, std::string&& shown)
{
    if (verdict == DualMonoVerdict::dual_mono)
        result.mono_in_stereo_files.push_back(std::move(shown));
    else if (verdict == DualMonoVerdict::unreadable)
        result.skipped_files.push_back(std::move(shown));
}

} // namespace

namespace detail {

ScanResult scan_folder(const EngineState& state, const std::string& folder)
{
    ScanResult result;
    // A directory still to visit: its path as the walk built it, and its
    // path relative to `folder`. Listed names are never empty, "." or "..",
    // so the relative path is exactly what normalising both texts and
    // taking the components beyond `folder` gives.
    struct Pending {
        std::string path;
        std::string relative;
    };
    std::vector<Pending> stack{{folder, {}}};
    bool top = true;
    while (!stack.empty()) {
        Pending dir = std::move(stack.back());
        stack.pop_back();
        const Listing listing = list_directory(dir.path, top);
        if (listing.outcome == Listed::refused) // shown as a folder: its name and "/"
            result.skipped_files.push_back(top ? own_name(folder) + "/" : dir.relative);
        top = false;
        if (listing.outcome != Listed::whole)
            continue;
        for (const std::string& name : listing.files) {
            if (!state.AUDIO_EXTS.count(extension_of(name)))
                continue;
            const DualMonoVerdict verdict = detail::is_dual_mono(state, join(dir.path, name), appmeta::THRESHOLD);
            record(result, verdict, dir.relative + name);
        }
        // Pushed in reverse so that they are visited in listing order, each
        // subtree before the next sibling.
        for (auto it = listing.subdirs.rbegin(); it != listing.subdirs.rend(); ++it)
            stack.push_back({join(dir.path, *it), dir.relative + *it + "/"});
    }
    return result;
}

ScanResult scan_files(const EngineState& state, const std::vector<std::string>& paths)
{
    ScanResult result;
    for (const std::string& path : paths) {
        std::string name(base_name(path));
        if (!state.AUDIO_EXTS.count(extension_of(path))) {
            result.skipped_files.push_back(std::move(name));
            continue;
        }
        record(result, detail::is_dual_mono(state, path, appmeta::THRESHOLD), std::move(name));
    }
    return result;
}

} // namespace detail

ScanResult scan_folder(const std::string& folder)
{
    return detail::scan_folder(load(), folder);
}

ScanResult scan_files(const std::vector<std::string>& paths)
{
    return detail::scan_files(load(), paths);
}

} // namespace audio
