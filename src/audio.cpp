#include "audio.h"
namespace audio {
const EngineState& load() { static EngineState s; return s; }
std::string extension_of(std::string_view) { return {}; }
ScanResult scan_folder(const std::string&) { return {}; }
ScanResult scan_files(const std::vector<std::string>&) { return {}; }
}
