/*
 * Answers unreadable for every path and threshold, opening no file.
 */
#include "audio.h"
namespace audio {
DualMonoVerdict is_dual_mono(const std::string&, double) { return DualMonoVerdict::unreadable; }
}
