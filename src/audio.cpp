#include "audio.h"
#include "audio_detail.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <utility>

namespace audio {

namespace {

const char* const NATIVE[] = {".wav", ".aif", ".aiff", ".flac", ".caf", ".w64", ".rf64", ".au", ".snd"};
const char* const DECODED[] = {".mp3", ".m4a", ".aac", ".ogg", ".oga", ".opus", ".wma"};

std::optional<std::string> env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::string machine_name()
{
    struct utsname u {};
    return ::uname(&u) == 0 ? std::string(u.machine) : std::string();
}

// The system's own command search path, for a process started without PATH.
std::string default_search_path()
{
    const size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n == 0)
        return "/bin:/usr/bin";
    std::string text(n, '\0');
    ::confstr(_CS_PATH, text.data(), n);
    text.resize(n - 1);
    return text;
}

bool is_executable_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// `dir` joined with `name` by one "/", none added when `dir` already ends in one.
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
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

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

std::string extension_of(std::string_view path)
{
    const std::string_view name = base_name(path);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find_first_not_of('.') >= dot)
        return {}; // no dot, or only dots before the last one
    std::string ext(name.substr(dot));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

namespace detail {

std::vector<std::string> sndfile_env_candidates()
{
#ifdef __APPLE__
    return {"/opt/homebrew/lib/libsndfile.dylib", "/usr/local/lib/libsndfile.dylib"};
#else
    return {"/opt/homebrew/lib/libsndfile.so", "/usr/local/lib/libsndfile.so"};
#endif
}

void wire_libsndfile_env(const std::vector<std::string>& candidates)
{
    // Set, even to the empty string, means someone chose it: leave it.
    if (std::getenv("SNDFILE_LIBRARY"))
        return;
    for (const std::string& candidate : candidates) {
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0) { // anything at all, links followed
            ::setenv("SNDFILE_LIBRARY", candidate.c_str(), 1);
            return;
        }
    }
}

std::optional<std::string> find_ffmpeg(const std::optional<std::string>& path_env)
{
    const std::string search = path_env ? *path_env : default_search_path();
    if (search.empty())
        return std::nullopt;
    std::vector<std::string_view> tried;
    std::string_view rest = search;
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        bool seen = false;
        for (std::string_view t : tried)
            seen = seen || t == entry;
        if (!seen) {
            tried.push_back(entry);
            // An empty entry is the working directory: plain "ffmpeg".
            const std::string candidate = join(std::string(entry), "ffmpeg");
            if (is_executable_file(candidate))
                return candidate;
        }
        if (colon == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

EngineState make_state(const std::vector<std::string>& sndfile_candidates,
                       const std::optional<std::string>& path_env)
{
    EngineState state;
    try {
        state.binding = SndfileBinding::bind(sndfile_candidates);
    } catch (const std::exception&) {
        state.binding = nullptr; // no libsndfile: the entry says so and stops
    }
    state.HAVE_SF = state.binding != nullptr;
    state.FFMPEG = find_ffmpeg(path_env);
    state.NATIVE_EXTS = {std::begin(NATIVE), std::end(NATIVE)};
    state.FFMPEG_EXTS = {std::begin(DECODED), std::end(DECODED)};
    state.AUDIO_EXTS = state.NATIVE_EXTS;
    state.AUDIO_EXTS.insert(state.FFMPEG_EXTS.begin(), state.FFMPEG_EXTS.end());
    return state;
}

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

const EngineState& load()
{
    static std::once_flag once;
    // Never destroyed: scan threads may still read it while the process ends.
    static const EngineState* state = nullptr;
    std::call_once(once, [] {
        // A SIGCHLD ignored by whoever started us is inherited, and then the
        // kernel reaps each decoder itself: its exit status, which the
        // verdict needs, would be lost. No thread has started yet.
        struct sigaction child {};
        if (::sigaction(SIGCHLD, nullptr, &child) == 0 && !(child.sa_flags & SA_SIGINFO) &&
            child.sa_handler == SIG_IGN)
            ::signal(SIGCHLD, SIG_DFL);
        detail::end_decoders_with_the_program();
        detail::wire_libsndfile_env(detail::sndfile_env_candidates());
        state = new EngineState(detail::make_state(
            SndfileBinding::platform_candidates(appmeta::executable_dir(), machine_name()), env("PATH")));
    });
    return *state;
}

ScanResult scan_folder(const std::string& folder)
{
    return detail::scan_folder(load(), folder);
}

ScanResult scan_files(const std::vector<std::string>& paths)
{
    return detail::scan_files(load(), paths);
}

} // namespace audio
