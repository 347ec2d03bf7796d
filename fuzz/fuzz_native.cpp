// Arbitrary bytes as a file on disk, judged by the direct path (both opens,
// the frame count, the block loop). One temporary file per process,
// rewritten for every input. TANDREL_FUZZ_OPEN_ONLY: as in fuzz_memory.cpp.
#include "audio_detail.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TempFile {
    std::string path;
    int fd = -1;
    TempFile()
    {
        path = (std::filesystem::temp_directory_path() / "fuzz_native-XXXXXX").string();
        fd = ::mkstemp(path.data());
        if (fd < 0)
            std::abort();
    }
    ~TempFile()
    {
        ::close(fd);
        ::unlink(path.c_str());
    }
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
