// The dual-mono verdict for one file: libsndfile reads native formats by
// their path; anything else is decoded by the external decoder into memory
// first.
#include "engine/audio.h"

#include "engine/detail/audio_detail.h"
#include "engine/detail/fd.h"
#include "engine/detail/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

namespace audio {

namespace detail {
namespace {

using Verdict = DualMonoVerdict;

// Every failure, running out of memory included, is a file we cannot judge.
template <class Judge>
Verdict guarded(Judge&& judge) noexcept
{
    try {
        return judge();
    } catch (const std::exception&) {
        return Verdict::unreadable;
    }
}

// Only regular files (links followed) are opened. A FIFO would hold the
// open, or the decoder, waiting for a writer, and a device or socket holds
// no audio file: such a path is unreadable.
bool is_regular_file(const std::string& path)
{
    return file_type(path) == S_IFREG;
}

// One libsndfile handle, clipping on from its open, closed on every way out.
class Handle {
public:
    Handle(const SndfileBinding& sf, SNDFILE* h) : sf_(sf), h_(h)
    {
        if (h_)
            sf_.command(h_, SFC_SET_CLIPPING, nullptr, SF_TRUE); // result ignored
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }

    SNDFILE* get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

    // False when libsndfile reports a failure while closing.
    bool close() { return h_ == nullptr || sf_.close(std::exchange(h_, nullptr)) == 0; }
    // The verdict reached through this handle stands only if it closes cleanly.
    Verdict close_with(Verdict verdict) { return close() ? verdict : Verdict::unreadable; }

private:
    const SndfileBinding& sf_;
    SNDFILE* h_;
};

// libsndfile keeps a path in 1,024 bytes: a longer one is refused, and one
// of exactly 1,024 bytes is silently cut short by its last byte.
constexpr std::size_t SNDFILE_PATH_ROOM = 1024;

// libsndfile opens the file by its name, which matters beyond finding it: a
// file whose content it does not recognise is read by its extension (".au"
// and ".snd" as headerless 8 kHz mono), and a resource fork is looked for
// beside it. So libsndfile always gets a name, and owns every descriptor it
// opens. A path too long for it is reached through a descriptor of its
// folder: /proc/self/fd/N/<name> is short, ends in the same name and lies
// in the same folder.
Handle open_path(const SndfileBinding& sf, const std::string& path, SF_INFO& info)
{
    info = {}; // format 0: libsndfile identifies the file from its content
    if (!is_regular_file(path))
        return Handle(sf, nullptr);
    // libsndfile reads its standard input for the name "-".
    if (path == "-")
        return Handle(sf, sf.open("./-", SFM_READ, &info));
    if (path.size() < SNDFILE_PATH_ROOM)
        return Handle(sf, sf.open(path.c_str(), SFM_READ, &info));
#ifdef __linux__
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return Handle(sf, nullptr);
    const std::string short_path = "/proc/self/fd/" + std::to_string(dir.get()) + "/" + std::string(base_name(path));
    return Handle(sf, sf.open(short_path.c_str(), SFM_READ, &info));
#else
    return Handle(sf, nullptr); // beyond the system's own limit as well
#endif
}

// Room for one block of interleaved frames: at most BLOCK_FRAMES rows, and
// no more than the file announces.
struct Block {
    Block(sf_count_t announced, int channels)
        : data(std::make_unique_for_overwrite<float[]>(
            static_cast<std::size_t>(std::clamp<sf_count_t>(announced, 0, BLOCK_FRAMES))
            * static_cast<std::size_t>(channels)))
    {
    }
    std::unique_ptr<float[]> data;
};

// The frames delivered (0 to n), or nullopt when libsndfile leaves an error
// pending.
std::optional<sf_count_t> read_block(const SndfileBinding& sf, SNDFILE* h, Block& block, sf_count_t n)
{
    const sf_count_t got = sf.readf_float(h, block.data.get(), n);
    if (sf.error(h) != 0)
        return std::nullopt;
    return got;
}

bool passes(const Block& block, sf_count_t frames, double threshold)
{
    return block_passes(block.data.get(), static_cast<std::size_t>(frames), threshold);
}

// The second open's frames, counted down by what was asked for; the columns
// are those of this handle, which need not be the channels the first open saw.
Verdict judge_frames(const SndfileBinding& sf, SNDFILE* h, const SF_INFO& info, double threshold)
{
    Block block(info.frames, info.channels);
    for (sf_count_t remaining = info.frames; remaining > 0;) {
        const sf_count_t n = std::min<sf_count_t>(BLOCK_FRAMES, remaining);
        const auto got = read_block(sf, h, block, n);
        if (!got)
            return Verdict::unreadable;
        remaining -= n;
        if (*got == 0)
            break;
        if (info.channels != 2 || !passes(block, *got, threshold))
            return Verdict::not_dual_mono;
    }
    return Verdict::dual_mono;
}

// The in-memory stream, read from the handle's position up to its frames.
Verdict judge_stream(const SndfileBinding& sf, SNDFILE* h, sf_count_t frames, double threshold)
{
    Block block(frames, 2);
    for (;;) {
        const sf_count_t pos = sf.seek(h, 0, SEEK_CUR);
        if (sf.error(h) != 0 || pos < 0)
            return Verdict::unreadable;
        if (pos >= frames)
            break;
        const auto got = read_block(sf, h, block, std::min<sf_count_t>(BLOCK_FRAMES, frames - pos));
        if (!got)
            return Verdict::unreadable;
        if (*got == 0)
            break;
        if (!passes(block, *got, threshold))
            return Verdict::not_dual_mono;
    }
    return Verdict::dual_mono;
}

// Bytes per sample where a WAV stream's samples are stored uncompressed, one
// after another from the start of its data chunk; 0 for any other stream.
sf_count_t wav_sample_bytes(int format)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64)
        return 0;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

// Little-endian unsigned values at a position of the captured bytes;
// nullopt where the bytes end first.
template <class Value>
std::optional<Value> little_endian_at(const ChunkedBuffer& bytes, std::size_t pos)
{
    unsigned char raw[sizeof(Value)];
    if (bytes.read_at(pos, raw, sizeof raw) != sizeof raw)
        return std::nullopt;
    Value v = 0;
    for (std::size_t i = sizeof raw; i-- > 0;)
        v = static_cast<Value>(v << 8 | raw[i]);
    return v;
}

bool has_marker(const ChunkedBuffer& bytes, std::size_t pos, const char (&marker)[5])
{
    char raw[4];
    return bytes.read_at(pos, raw, 4) == 4 && std::memcmp(raw, marker, 4) == 0;
}

// The samples' length in bytes as the header of a WAV-like stream states it
// in the data chunk whose samples begin at data_start (an RF64 stream in
// its ds64 chunk); nullopt where it states none. A writer that cannot go
// back to fill in its sizes, as a decoder writing to a pipe cannot, leaves
// 0xFFFFFFFF, or 0, in their place.
std::optional<std::uint64_t> stated_data_bytes(const ChunkedBuffer& bytes, sf_count_t data_start, int format)
{
    if (data_start < 8 || !has_marker(bytes, static_cast<std::size_t>(data_start) - 8, "data"))
        return std::nullopt;
    std::optional<std::uint64_t> stated =
        little_endian_at<std::uint32_t>(bytes, static_cast<std::size_t>(data_start) - 4);
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 && stated == 0xFFFFFFFFu)
        stated = has_marker(bytes, 12, "ds64") ? little_endian_at<std::uint64_t>(bytes, 28) : std::nullopt;
    if (!stated || *stated == 0 || *stated == 0xFFFFFFFFu || *stated == ~std::uint64_t{0})
        return std::nullopt;
    return stated;
}

// libsndfile reads a WAV stream's samples only as far as its header's size
// of them, and a decoder writing to a pipe cannot go back to fix that size:
// it leaves 0xFFFFFFFF, which a stream of more than 4 GiB outgrows. A
// verdict stands only when every whole frame the header describes was read:
// up to its stated size where it states one, otherwise all that follows
// the samples' start.
bool read_whole(const SndfileBinding& sf, SNDFILE* h, const SF_INFO& info, const ChunkedBuffer& bytes,
                sf_count_t data_start)
{
    const sf_count_t width = wav_sample_bytes(info.format);
    if (width == 0 || data_start < 0 || static_cast<std::size_t>(data_start) > bytes.size())
        return true; // no such layout to check against
    std::uint64_t described = bytes.size() - static_cast<std::size_t>(data_start);
    if (const auto stated = stated_data_bytes(bytes, data_start, info.format))
        described = std::min(described, *stated);
    const auto held = static_cast<sf_count_t>(described / static_cast<std::uint64_t>(width * info.channels));
    const sf_count_t read = sf.seek(h, 0, SEEK_CUR);
    return sf.error(h) == 0 && read >= held;
}

// --- the SF_VIRTUAL_IO callbacks over a MemoryStream -------------------------

MemoryStream& stream_of(void* user)
{
    return *static_cast<MemoryStream*>(user);
}

sf_count_t vio_get_filelen(void* user)
{
    return static_cast<sf_count_t>(stream_of(user).bytes.size());
}

sf_count_t vio_seek(sf_count_t offset, int whence, void* user)
{
    MemoryStream& s = stream_of(user);
    sf_count_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = s.pos; break;
    case SEEK_END: base = vio_get_filelen(user); break;
    default: return -1;
    }
    sf_count_t to = 0;
    // Offsets come from the stream's own header: a position before the start
    // (or beyond what the type holds) is refused and the position kept.
    if (__builtin_add_overflow(base, offset, &to) || to < 0)
        return -1;
    s.pos = to;
    return to;
}

sf_count_t vio_read(void* ptr, sf_count_t count, void* user)
{
    MemoryStream& s = stream_of(user);
    if (count <= 0)
        return 0;
    const std::size_t n = s.bytes.read_at(static_cast<std::size_t>(s.pos), ptr, static_cast<std::size_t>(count));
    s.pos += static_cast<sf_count_t>(n);
    return static_cast<sf_count_t>(n);
}

sf_count_t vio_write(const void* ptr, sf_count_t count, void* user)
{
    MemoryStream& s = stream_of(user);
    if (count <= 0)
        return 0;
    try { // nothing may escape into libsndfile
        s.bytes.write_at(static_cast<std::size_t>(s.pos), ptr, static_cast<std::size_t>(count));
    } catch (const std::exception&) {
        return 0;
    }
    s.pos += count;
    return count;
}

sf_count_t vio_tell(void* user)
{
    return stream_of(user).pos;
}

// |L - R| of one interleaved frame as the bits of a 32-bit float. For
// values without sign, integer order is float order, and every NaN lies
// above infinity. A NaN difference (a NaN sample, or the same infinity on
// both sides) says nothing about how far apart the channels are, so it
// counts as no difference at all: it may neither excuse the block's other
// frames nor fail it. A select, not a branch, so that the loop vectorizes.
inline std::int32_t difference_bits(const float* frame)
{
    constexpr std::int32_t INFINITY_BITS = 0x7f800000;
    const std::int32_t d = std::bit_cast<std::int32_t>(frame[0] - frame[1]) & 0x7fffffff;
    return d > INFINITY_BITS ? 0 : d;
}

// Written for the vectorizer at the normal optimisation level: integer
// maxima (no per-frame branch), two accumulators, and a main loop whose
// length is a known multiple of the vector width, so that no scalar
// remainder has to be planned inside it. Inlined into each build below, so
// that every build vectorizes it for its own processor.
[[gnu::always_inline]] inline bool block_test(const float* interleaved, std::size_t frames, double threshold)
{
    std::int32_t even = 0;
    std::int32_t odd = 0;
    const std::size_t pairs = (frames / 2) & ~std::size_t{7};
    for (std::size_t p = 0; p < pairs; ++p) {
        const std::int32_t d0 = difference_bits(interleaved + 4 * p);
        const std::int32_t d1 = difference_bits(interleaved + 4 * p + 2);
        even = d0 > even ? d0 : even;
        odd = d1 > odd ? d1 : odd;
    }
    std::int32_t top = std::max(even, odd);
    for (std::size_t f = 2 * pairs; f < frames; ++f)
        top = std::max(top, difference_bits(interleaved + 2 * f));
    // The largest difference is a number here; only m >= threshold fails,
    // so a NaN threshold fails no block.
    return !(static_cast<double>(std::bit_cast<float>(top)) >= threshold);
}

// A captured stream opened through the memory callbacks; the handle is
// null when libsndfile cannot open it.
struct CapturedStream {
    CapturedStream(const SndfileBinding& sf, ChunkedBuffer& bytes)
        : position{bytes}, io(memory_io()), handle(sf, sf.open_virtual(&io, SFM_READ, &info, &position))
    {
    }
    MemoryStream position;
    SF_VIRTUAL_IO io;
    SF_INFO info{};
    Handle handle;
};

} // namespace

// On x86-64 the baseline (SSE2) has no 32-bit integer maximum and the test
// would cost half as much again as reading float samples, so a second copy
// is built for AVX2 and chosen at run time when the processor has it; the
// build needs no machine flags.
#if defined(__x86_64__) && defined(__linux__)
__attribute__((target_clones("default", "avx2")))
#endif
bool block_passes(const float* interleaved, std::size_t frames, double threshold)
{
    return block_test(interleaved, frames, threshold);
}

bool block_passes_baseline(const float* interleaved, std::size_t frames, double threshold)
{
    return block_test(interleaved, frames, threshold);
}

SF_VIRTUAL_IO memory_io()
{
    return SF_VIRTUAL_IO{vio_get_filelen, vio_seek, vio_read, vio_write, vio_tell};
}

DualMonoVerdict judge_memory(const SndfileBinding& sf, ChunkedBuffer& bytes, double threshold)
{
    return guarded([&] {
        CapturedStream s(sf, bytes);
        if (!s.handle)
            return Verdict::unreadable;
        if (s.info.channels != 2)
            return s.handle.close_with(Verdict::not_dual_mono);
        // The open leaves the stream where the samples begin.
        const sf_count_t data_start = s.position.pos;
        Verdict verdict = judge_stream(sf, s.handle.get(), s.info.frames, threshold);
        if (verdict == Verdict::dual_mono && !read_whole(sf, s.handle.get(), s.info, bytes, data_start))
            verdict = Verdict::unreadable;
        return s.handle.close_with(verdict);
    });
}

DualMonoVerdict judge_past_bound(const SndfileBinding& sf, ChunkedBuffer& bytes)
{
    return guarded([&] {
        CapturedStream s(sf, bytes);
        if (!s.handle)
            return Verdict::unreadable;
        // Only a two-channel stream can be dual mono; whether this one is,
        // what was held cannot tell.
        return s.handle.close_with(s.info.channels == 2 ? Verdict::unreadable : Verdict::not_dual_mono);
    });
}

DualMonoVerdict is_dual_mono_native(const SndfileBinding& sf, const std::string& path, double threshold)
{
    return guarded([&] {
        SF_INFO info;
        {
            Handle first = open_path(sf, path, info);
            if (!first || !first.close())
                return Verdict::unreadable;
        }
        if (info.channels != 2)
            return Verdict::not_dual_mono;
        Handle second = open_path(sf, path, info);
        if (!second)
            return Verdict::unreadable;
        return second.close_with(judge_frames(sf, second.get(), info, threshold));
    });
}

DualMonoVerdict is_dual_mono_ffmpeg(const SndfileBinding* sf, const std::optional<std::string>& ffmpeg,
                                    const std::string& path, double threshold, std::chrono::milliseconds decoder_limit,
                                    CaptureBudget& budget)
{
    return guarded([&] {
        if (!ffmpeg || ffmpeg->empty() || sf == nullptr)
            return Verdict::unreadable;
        if (!is_regular_file(path))
            return Verdict::unreadable;
        // The decoder reads a relative path that looks like "name:rest" as a
        // URL of protocol "name" (network, other files); a leading "./"
        // names the same file and leaves it a plain file name.
        const std::string input = path.starts_with('/') ? path : "./" + path;
        // Its bytes stay counted against the budget until the verdict is made.
        DecoderRun run =
            run_decoder({*ffmpeg, "-i", input, "-f", "wav", "-acodec", "pcm_f32le", "-v", "error", "pipe:1"},
                        decoder_limit, budget);
        switch (run.outcome) {
        case DecoderRun::Outcome::succeeded: return judge_memory(*sf, run.output, threshold);
        case DecoderRun::Outcome::past_bound: return judge_past_bound(*sf, run.output);
        case DecoderRun::Outcome::failed: break;
        }
        return Verdict::unreadable;
    });
}

DualMonoVerdict is_dual_mono(const EngineState& state, const std::string& path, double threshold,
                             std::chrono::milliseconds decoder_limit, CaptureBudget& budget)
{
    return guarded([&] {
        const SndfileBinding* sf = state.HAVE_SF ? state.binding.get() : nullptr;
        if (state.FFMPEG_EXTS.contains(extension_of(path)))
            return is_dual_mono_ffmpeg(sf, state.FFMPEG, path, threshold, decoder_limit, budget);
        if (sf == nullptr)
            return Verdict::unreadable;
        return is_dual_mono_native(*sf, path, threshold);
    });
}

} // namespace detail

DualMonoVerdict is_dual_mono(const std::string& path, double threshold)
{
    return detail::is_dual_mono(load(), path, threshold);
}

} // namespace audio
