#include "engine/audio.h"

#include "common/executable_path.h"
#include "engine/detail/audio_detail.h"
#include "engine/detail/file_system.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <mutex>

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
    const auto type = detail::file_type(path);
    return type && *type != S_IFDIR && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string extension_of(std::string_view path)
{
    const std::string_view name = detail::base_name(path);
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
        if (file_type(candidate)) { // anything at all, links followed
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

EngineState make_state(const std::vector<std::string>& sndfile_candidates, const std::optional<std::string>& path_env)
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
        if (::sigaction(SIGCHLD, nullptr, &child) == 0 && !(child.sa_flags & SA_SIGINFO) && child.sa_handler == SIG_IGN)
            ::signal(SIGCHLD, SIG_DFL);
        detail::end_decoders_with_the_program();
        detail::wire_libsndfile_env(detail::sndfile_env_candidates());
        state = new EngineState(detail::make_state(
            SndfileBinding::platform_candidates(common::executable_dir(), machine_name()), env("PATH")));
    });
    return *state;
}

} // namespace audio
