// Sound files written with libsndfile, for the tests' and the benchmarks'
// fixtures. No Qt: the benchmarks use it too.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace support {

// Writes `frames` frames of `channels` channels in libsndfile's `format` to
// `path` (bytes, as the file system takes them). frame(f, out) gives frame
// f's samples, one per channel, as short or float; it is called once for
// each frame, in order, so it may carry a state from one frame to the next.
// True when every frame was written and the file closed.
template <class Sample, class Frame>
bool write_sound(const std::string& path, int format, int channels, long frames, Frame&& frame, int rate = 44100)
{
    static_assert(std::is_same_v<Sample, short> || std::is_same_v<Sample, float>);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* h = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!h)
        return false;
    constexpr long BLOCK = 65536; // frames, not samples
    const auto width = static_cast<std::size_t>(channels);
    std::vector<Sample> block(static_cast<std::size_t>(std::min(frames, BLOCK)) * width);
    bool ok = true;
    for (long start = 0; start < frames && ok; start += BLOCK) {
        const long n = std::min(BLOCK, frames - start);
        for (long i = 0; i < n; ++i)
            frame(start + i, std::span<Sample>(block.data() + static_cast<std::size_t>(i) * width, width));
        if constexpr (std::is_same_v<Sample, short>)
            ok = sf_writef_short(h, block.data(), n) == n;
        else
            ok = sf_writef_float(h, block.data(), n) == n;
    }
    return sf_close(h) == 0 && ok;
}

// The same from interleaved samples already in memory; a partial last frame
// is left out.
template <class Sample>
bool write_sound(const std::string& path, int format, int channels, const std::vector<Sample>& samples)
{
    const auto width = static_cast<std::size_t>(channels);
    return write_sound<Sample>(
        path, format, channels, static_cast<long>(samples.size() / width), [&](long f, std::span<Sample> out) {
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(f) * width), width,
                        out.begin());
        });
}

} // namespace support
