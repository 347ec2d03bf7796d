#include "audio.h"
namespace audio {
const EngineState& load() { static EngineState s; return s; }
std::string extension_of(std::string_view) { return {}; }
DualMonoVerdict is_dual_mono(const std::string&, double) { return DualMonoVerdict::unreadable; }
ScanResult scan_folder(const std::string&) { return {}; }
ScanResult scan_files(const std::vector<std::string>&) { return {}; }
}
