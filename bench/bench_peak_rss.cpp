// Judges one file and prints the peak resident memory of this process
// before and after: the helper of bench_verdict, run in a fresh process per
// file so that nothing else counts.
//
//   bench_peak_rss FILE
#include "engine/audio.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// VmHWM: the resident set's high-water mark, in KiB.
long peak_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

const char* name(audio::DualMonoVerdict v)
{
    switch (v) {
    case audio::DualMonoVerdict::dual_mono: return "dual_mono";
    case audio::DualMonoVerdict::not_dual_mono: return "not_dual_mono";
    case audio::DualMonoVerdict::unreadable: break;
    }
    return "unreadable";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    audio::load();
    const long before = peak_kib();
    const auto verdict = audio::is_dual_mono(argv[1]);
    const long after = peak_kib();
    std::printf("peak RSS %.1f MiB, %.1f MiB of it before judging (%s)\n", after / 1024.0, before / 1024.0,
                name(verdict));
    return 0;
}
