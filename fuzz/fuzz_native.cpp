// Arbitrary bytes as a file on disk, judged by the direct path (both opens,
// the frame count, the block loop). One temporary file per process,
// rewritten for every input. TANDREL_FUZZ_OPEN_ONLY: as in fuzz_memory.cpp.
#include "engine/detail/audio_detail.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Unlinked as soon as it is made, so that nothing is left behind however
// the process ends (libFuzzer's jobs end without destructors); the engine
// reaches it through /proc/self/fd, a path that stat and open follow.
struct TempFile {
    std::string path;
    int fd = -1;
    TempFile()
    {
        std::string name = (std::filesystem::temp_directory_path() / "fuzz_native-XXXXXX").string();
        fd = ::mkstemp(name.data());
        if (fd < 0)
            std::abort();
        ::unlink(name.c_str());
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~TempFile() { ::close(fd); }
    void hold(const std::uint8_t* data, std::size_t size) const
    {
        if (::ftruncate(fd, 0) != 0 || (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const audio::EngineState& engine = audio::load();
    static const TempFile file;
    static const bool open_only = std::getenv("TANDREL_FUZZ_OPEN_ONLY") != nullptr;
    if (!engine.HAVE_SF)
        std::abort();
    file.hold(data, size);
    if (open_only) {
        SF_INFO info{};
        if (SNDFILE* h = engine.binding->open(file.path.c_str(), SFM_READ, &info))
            engine.binding->close(h);
        return 0;
    }
    audio::detail::is_dual_mono_native(*engine.binding, file.path, appmeta::THRESHOLD);
    return 0;
}
