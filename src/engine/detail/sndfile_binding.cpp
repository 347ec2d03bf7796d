#include "engine/detail/sndfile_binding.h"

#include "engine/detail/file_system.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

namespace audio {

namespace {

#ifdef __APPLE__
constexpr const char* LIBRARY_SUFFIX = ".dylib";
constexpr const char* STANDARD_NAMES[] = {"libsndfile.dylib"};
#else
constexpr const char* LIBRARY_SUFFIX = ".so";
constexpr const char* STANDARD_NAMES[] = {"libsndfile.so.1", "libsndfile.so"};
#endif

// dlsym hands back an object pointer; POSIX guarantees it converts to the
// function pointer it names. memcpy says so without a cast the language frowns on.
template <typename Fn>
bool resolve(void* handle, const char* name, Fn& out)
{
    void* symbol = ::dlsym(handle, name);
    if (!symbol)
        return false;
    static_assert(sizeof out == sizeof symbol);
    std::memcpy(&out, &symbol, sizeof out);
    return true;
}

} // namespace

std::vector<std::string> SndfileBinding::platform_candidates(const std::string& exe_dir, const std::string& machine)
{
    std::vector<std::string> candidates;
    // The private copy a packaged build carries beside the executable.
    if (!exe_dir.empty())
        candidates.push_back(detail::join(exe_dir, "lib/libsndfile_" + machine + LIBRARY_SUFFIX));
    for (const char* name : STANDARD_NAMES)
        candidates.emplace_back(name);
    const char* folder = detail::file_type("/opt/homebrew/lib") == S_IFDIR ? "/opt/homebrew/lib/" : "/usr/local/lib/";
    candidates.push_back(std::string(folder) + "libsndfile" + LIBRARY_SUFFIX);
    return candidates;
}

std::shared_ptr<const SndfileBinding> SndfileBinding::bind(const std::vector<std::string>& candidates)
{
    for (const std::string& candidate : candidates) {
        // A name without "/" goes through the loader's standard search.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            continue;

        // The first library that loads ends the search, whether or not it
        // turns out to be a usable libsndfile.
        std::shared_ptr<SndfileBinding> sf(new SndfileBinding());
        using VersionFn = const char* (*)();
        VersionFn version_string = nullptr;
        const bool complete =
            resolve(handle, "sf_version_string", version_string) && resolve(handle, "sf_open", sf->open)
            && resolve(handle, "sf_open_virtual", sf->open_virtual) && resolve(handle, "sf_command", sf->command)
            && resolve(handle, "sf_readf_float", sf->readf_float) && resolve(handle, "sf_error", sf->error)
            && resolve(handle, "sf_seek", sf->seek) && resolve(handle, "sf_close", sf->close);
        const char* version = complete ? version_string() : nullptr;
        if (!version) {
            ::dlclose(handle);
            return nullptr;
        }
        sf->version = version;
        sf->loaded_from = candidate;
        return sf;
    }
    return nullptr;
}

// Never dlclose: the binding's functions may still be running on a scan
// thread when the last owner lets go, and the library holds no resource
// worth giving back before the process ends.
SndfileBinding::~SndfileBinding() = default;

} // namespace audio
