// The program's way in: the version flag, the refusal to start without
// libsndfile, and the window.
#pragma once

#include "common/appmeta.h"
#include "engine/audio.h"

#include <string>

namespace tandrel_free {

// Loads the engine, then runs the program on its state. Returns the exit
// status when the program ends before the window (0 after the version flag,
// 1 after the missing-libsndfile alert); after the window's event loop the
// process ends at once with status 0, even while threads still run.
// Exceptions (a runner that cannot be started, say) are left to the caller.
int main(int argc, char** argv);

// The same on a given engine state and alert runner, so that every branch can
// be driven without touching the machine's libraries.
int main(int argc, char** argv, const audio::EngineState& state, const std::string& runner = appmeta::OSASCRIPT);

} // namespace tandrel_free
