// Arbitrary bytes as the decoder's captured output: the SF_VIRTUAL_IO
// callbacks, sf_open_virtual and the block loop, with no process started.
// Small chunks put chunk edges inside every header field and frame.
//
// With TANDREL_FUZZ_OPEN_ONLY set it only opens and closes the stream, so
// that fuzz/run.sh can tell an input on which libsndfile's own open never
// returns from a hang in our reading.
#include "engine/detail/audio_detail.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const audio::EngineState& engine = audio::load();
    static const bool open_only = std::getenv("TANDREL_FUZZ_OPEN_ONLY") != nullptr;
    if (!engine.HAVE_SF)
        std::abort(); // nothing would be fuzzed
    audio::detail::ChunkedBuffer bytes(61);
    bytes.append(data, size);
    if (open_only) {
        audio::detail::MemoryStream stream{bytes};
        SF_VIRTUAL_IO io = audio::detail::memory_io();
        SF_INFO info{};
        if (SNDFILE* h = engine.binding->open_virtual(&io, SFM_READ, &info, &stream))
            engine.binding->close(h);
        return 0;
    }
    audio::detail::judge_memory(*engine.binding, bytes, appmeta::THRESHOLD);
    return 0;
}
