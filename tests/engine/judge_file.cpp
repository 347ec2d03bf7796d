// Judges one file the way the program does, through the engine's own load,
// for tests that must start it from a process of their choosing. Exit
// status: 0 dual mono, 1 not, 2 cannot be judged, 3 a child left behind.
#include "engine/audio.h"

#include <sys/wait.h>

#include <cerrno>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 64;
    audio::load();
    const audio::DualMonoVerdict verdict = audio::is_dual_mono(argv[1]);
    errno = 0;
    if (::waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD)
        return 3;
    switch (verdict) {
    case audio::DualMonoVerdict::dual_mono: return 0;
    case audio::DualMonoVerdict::not_dual_mono: return 1;
    case audio::DualMonoVerdict::unreadable: return 2;
    }
    return 2;
}
