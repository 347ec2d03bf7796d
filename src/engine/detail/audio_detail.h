// The engine's inner seams, shared by its own files, its tests, benchmarks
// and fuzz targets; the rest of the program uses audio.h only. Each section
// names the file that holds it.
#pragma once

#include "engine/audio.h"
#include "engine/detail/decoder.h"
#include "engine/detail/file_system.h"
#include "engine/detail/sndfile_binding.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audio::detail {

using namespace std::chrono_literals;

inline constexpr long BLOCK_FRAMES = 131072; // frames, not samples
inline constexpr std::chrono::milliseconds DECODER_TIME_LIMIT = 120s;

// --- load probes (audio.cpp); inputs are parameters so tests drive every branch
// Records the first existing candidate in SNDFILE_LIBRARY unless it is set.
void wire_libsndfile_env(const std::vector<std::string>& candidates);
std::vector<std::string> sndfile_env_candidates(); // the platform's two fixed places
// path_env: PATH as inherited, nullopt when unset.
std::optional<std::string> find_ffmpeg(const std::optional<std::string>& path_env);
// Builds the state the way load() does, from the given probes' inputs.
EngineState make_state(const std::vector<std::string>& sndfile_candidates, const std::optional<std::string>& path_env);

// --- the verdict (dual_mono.cpp), against an explicit state
// budget: what the decoded output may take in memory (see run_decoder).
DualMonoVerdict is_dual_mono(const EngineState& state, const std::string& path, double threshold,
                             std::chrono::milliseconds decoder_limit = DECODER_TIME_LIMIT,
                             CaptureBudget& budget = default_capture_budget());
DualMonoVerdict is_dual_mono_native(const SndfileBinding& sf, const std::string& path, double threshold);
DualMonoVerdict is_dual_mono_ffmpeg(const SndfileBinding* sf, const std::optional<std::string>& ffmpeg,
                                    const std::string& path, double threshold,
                                    std::chrono::milliseconds decoder_limit = DECODER_TIME_LIMIT,
                                    CaptureBudget& budget = default_capture_budget());
// The read position over a captured stream, as the SF_VIRTUAL_IO callbacks
// of memory_io() see it through their user-data pointer.
struct MemoryStream {
    ChunkedBuffer& bytes;
    sf_count_t pos = 0;
};
SF_VIRTUAL_IO memory_io();

// Judges a WAV (or any libsndfile-readable) stream held in memory: the
// decoder path after the decoder has run. Also the fuzz target's way in. A
// WAV stream of uncompressed samples of which libsndfile reads less than
// its data chunk holds (all that follows the samples' start, where the
// header states no size) cannot be judged: its verdict would come from part
// of it.
DualMonoVerdict judge_memory(const SndfileBinding& sf, ChunkedBuffer& bytes, double threshold);
// The verdict on a stream cut short at a bound of the budget: its samples
// cannot be judged, but the header at its start tells its channels.
DualMonoVerdict judge_past_bound(const SndfileBinding& sf, ChunkedBuffer& bytes);
// The block test on n interleaved two-channel frames: true when the block
// passes, that is unless the largest |L-R| is at least threshold. A frame
// whose difference is NaN counts as no difference.
bool block_passes(const float* interleaved, std::size_t frames, double threshold);
// The same test as built for the processor baseline, whatever the processor
// offers, so that tests can hold every build of it to the same answers.
bool block_passes_baseline(const float* interleaved, std::size_t frames, double threshold);

// --- the scans (scan.cpp), against an explicit state
ScanResult scan_folder(const EngineState& state, const std::string& folder);
ScanResult scan_files(const EngineState& state, const std::vector<std::string>& paths);

} // namespace audio::detail
