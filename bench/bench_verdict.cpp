// The verdict against the least any verdict must do: libsndfile reading the
// same file in the same blocks and computing nothing, and for the decoder
// path, ffmpeg decoding the same file to /dev/null. Each benchmark times the
// two alternately in every iteration and reports the ratio of their best
// times ("ratio"), beside the aim in its label. Then the peak memory of the
// direct path on a 1- and a 60-minute file, and of the decoder path against
// the size of its decoded output, each measured in a fresh process.
//
//   bench_verdict [--benchmark_filter=...]      (fixtures: about 1.3 GB in $TMPDIR)
#include "common/executable_path.h"
#include "engine/detail/audio_detail.h"
#include "support/sound_file.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <span>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using audio::detail::BLOCK_FRAMES;

namespace {

constexpr int RATE = 44100;
constexpr long MINUTE = 60L * RATE;

const audio::EngineState& engine()
{
    return audio::load();
}

const audio::SndfileBinding& sf()
{
    return *engine().binding;
}

// A music-like signal the same in both channels, unless `differ_at` names a
// frame where the right channel is moved well past the threshold.
bool write_fixture(const fs::path& path, int format, long frames, long differ_at = -1)
{
    unsigned noise = 12345;
    return support::write_sound<float>(
        path.string(), format, 2, frames,
        [&](long f, std::span<float> out) {
            noise = noise * 1664525u + 1013904223u;
            const float v = 0.3f * static_cast<float>(std::sin(f * 0.0627))
                            + 0.2f * static_cast<float>(std::sin(f * 0.00931))
                            + 0.05f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
            out[0] = v;
            out[1] = f == differ_at ? v + 0.5f : v;
        },
        RATE);
}

int run(std::vector<std::string> argv)
{
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Fixtures {
    fs::path dir;
    fs::path wav16, flac, wav_float, wav16_first_block_differs, mp3, wav16_1min, wav16_60min;

    Fixtures()
    {
        std::string pattern = (fs::temp_directory_path() / "bench_verdict-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        dir = pattern;
        wav16 = dir / "ten-minutes-16bit.wav";
        flac = dir / "ten-minutes.flac";
        wav_float = dir / "ten-minutes-float.wav";
        wav16_first_block_differs = dir / "ten-minutes-first-block-differs.wav";
        mp3 = dir / "ten-minutes.mp3";
        wav16_1min = dir / "one-minute.wav";
        wav16_60min = dir / "sixty-minutes.wav";
        const int pcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        std::cerr << "writing fixtures in " << dir << " ...\n";
        if (!write_fixture(wav16, pcm16, 10 * MINUTE)
            || !write_fixture(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 10 * MINUTE)
            || !write_fixture(wav_float, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 10 * MINUTE)
            || !write_fixture(wav16_first_block_differs, pcm16, 10 * MINUTE, 1000)
            || !write_fixture(wav16_1min, pcm16, MINUTE) || !write_fixture(wav16_60min, pcm16, 60 * MINUTE)
            || !engine().FFMPEG
            || run({*engine().FFMPEG, "-v", "error", "-i", wav16.string(), "-c:a", "libmp3lame", "-b:a", "192k",
                    mp3.string()})
                   != 0) {
            std::cerr << "cannot write the fixtures\n";
            std::abort();
        }
    }
    ~Fixtures() { fs::remove_all(dir); }
};

Fixtures* fixtures = nullptr;

// The reference: every block read, nothing computed.
void plain_read(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* h = sf().open(path.c_str(), SFM_READ, &info);
    if (!h)
        std::abort();
    std::vector<float> block(static_cast<std::size_t>(BLOCK_FRAMES * info.channels));
    long frames = 0;
    for (sf_count_t n; (n = sf().readf_float(h, block.data(), BLOCK_FRAMES)) > 0;)
        frames += n;
    benchmark::DoNotOptimize(frames);
    sf().close(h);
}

void ffmpeg_to_null(const fs::path& path)
{
    if (run({*engine().FFMPEG, "-i", path.string(), "-f", "wav", "-acodec", "pcm_f32le", "-v", "error", "-y",
             "/dev/null"})
        != 0)
        std::abort();
}

void verdict(const fs::path& path, audio::DualMonoVerdict expected)
{
    if (audio::is_dual_mono(path.string()) != expected)
        std::abort();
}

double seconds(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times subject and reference one after the other in each iteration; the
// ratio of the best times is the figure, the two best times in ms beside it.
void ratio(benchmark::State& st, const std::function<void()>& subject, const std::function<void()>& reference,
           const char* aim)
{
    double best_subject = 1e300;
    double best_reference = 1e300;
    bool subject_first = false; // alternately, so that neither always runs on a warmer machine
    for (auto _ : st) {
        const double s0 = subject_first ? seconds(subject) : 0;
        const double r = seconds(reference);
        const double s = subject_first ? s0 : seconds(subject);
        subject_first = !subject_first;
        best_reference = std::min(best_reference, r);
        best_subject = std::min(best_subject, s);
        st.SetIterationTime(r + s);
    }
    st.counters["ratio"] = best_subject / best_reference;
    st.counters["subject_ms"] = best_subject * 1e3;
    st.counters["reference_ms"] = best_reference * 1e3;
    st.SetLabel(aim);
}

constexpr auto DUAL = audio::DualMonoVerdict::dual_mono;
constexpr auto NOT = audio::DualMonoVerdict::not_dual_mono;

void BM_a_wav16_verdict_vs_plain_read(benchmark::State& st)
{
    const auto& f = fixtures->wav16;
    ratio(
        st, [&] { verdict(f, DUAL); }, [&] { plain_read(f); }, "aim: at most 1.15");
}

void BM_b_flac_verdict_vs_plain_read(benchmark::State& st)
{
    const auto& f = fixtures->flac;
    ratio(
        st, [&] { verdict(f, DUAL); }, [&] { plain_read(f); }, "aim: at most 1.05");
}

void BM_b_float_wav_verdict_vs_plain_read(benchmark::State& st)
{
    const auto& f = fixtures->wav_float;
    ratio(
        st, [&] { verdict(f, DUAL); }, [&] { plain_read(f); }, "aim: at most 1.5");
}

void BM_c_first_block_differs_vs_dual_mono(benchmark::State& st)
{
    ratio(
        st, [&] { verdict(fixtures->wav16_first_block_differs, NOT); }, [&] { verdict(fixtures->wav16, DUAL); },
        "aim: under 0.01");
}

void BM_d_mp3_decoder_path_vs_ffmpeg_to_null(benchmark::State& st)
{
    const auto& f = fixtures->mp3;
    ratio(
        st, [&] { verdict(f, DUAL); }, [&] { ffmpeg_to_null(f); }, "aim: at most 1.3");
}

BENCHMARK(BM_a_wav16_verdict_vs_plain_read)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_b_flac_verdict_vs_plain_read)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_b_float_wav_verdict_vs_plain_read)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_c_first_block_differs_vs_dual_mono)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_d_mp3_decoder_path_vs_ffmpeg_to_null)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Peak memory in a process of its own, so that nothing else done here counts.
void peak_rss(const std::string& what, const fs::path& file)
{
    const std::string helper = (fs::path(common::executable_dir()) / "bench_peak_rss").string();
    std::cout << what << ": " << std::flush;
    if (run({helper, file.string()}) != 0)
        std::cout << "(bench_peak_rss failed)\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (!engine().HAVE_SF) {
        std::cerr << "libsndfile is not available\n";
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    Fixtures made;
    fixtures = &made;
    benchmark::RunSpecifiedBenchmarks();
    std::cout << "\npeak RSS, direct path and decoder path:\n";
    peak_rss("1-minute 16-bit WAV", made.wav16_1min);
    peak_rss("60-minute 16-bit WAV", made.wav16_60min);
    peak_rss("10-minute MP3 (decoded: " + std::to_string(10 * MINUTE * 8 / (1 << 20)) + " MiB of float WAV)", made.mp3);
    benchmark::Shutdown();
}
