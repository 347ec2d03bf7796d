// The dual-mono analysis engine: its load, the extension rule, the verdict
// for one file and the folder and file-list scans.
#pragma once

#include "common/appmeta.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace audio {

class SndfileBinding;

enum class DualMonoVerdict { dual_mono, not_dual_mono, unreadable };

struct ScanResult {
    std::vector<std::string> mono_in_stereo_files;
    std::vector<std::string> skipped_files;

    bool operator==(const ScanResult&) const = default;
};

// What the load found. Fixed once load() has returned, and read without locks
// from any thread afterwards.
struct EngineState {
    bool HAVE_SF = false;
    std::optional<std::string> FFMPEG;
    std::set<std::string> NATIVE_EXTS;
    std::set<std::string> FFMPEG_EXTS;
    std::set<std::string> AUDIO_EXTS;
    std::shared_ptr<const SndfileBinding> binding; // null unless HAVE_SF
};

// Runs the engine's probes once per process, on the main thread before any
// other thread starts; later calls return the same state.
const EngineState& load();

// The one rule by which the program takes a file's extension: the last path
// component from its last dot, lower-cased; leading dots do not count.
std::string extension_of(std::string_view path);

DualMonoVerdict is_dual_mono(const std::string& path, double threshold = appmeta::THRESHOLD);

ScanResult scan_folder(const std::string& folder);
ScanResult scan_files(const std::vector<std::string>& paths);

// Kills every decoder still running, with whatever it started. For a way out
// of the program that runs no clean-up, such as std::_Exit while scans run:
// async-signal-safe, and never blocks.
void kill_running_decoders() noexcept;

} // namespace audio
