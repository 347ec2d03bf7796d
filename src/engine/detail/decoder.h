// The external decoder as a child process: started without a shell, both of
// its output pipes drained at once, its standard output kept in memory.
#pragma once

#include "engine/detail/capture_budget.h"
#include "engine/detail/chunked_buffer.h"

#include <chrono>
#include <string>
#include <vector>

namespace audio::detail {

// How a run of the decoder ended.
struct DecoderRun {
    enum class Outcome {
        succeeded,  // exited with status 0 within the time limit; output is the whole stream
        past_bound, // its output would have passed a bound of the budget; output is the
                    // stream's start, up to the bound
        failed,     // did not start, ended otherwise or passed the time limit; no output
    };
    Outcome outcome = Outcome::failed;
    ChunkedBuffer output{ChunkedBuffer::DEFAULT_CHUNK};
    // output's bytes, counted against the budget for as long as they are held.
    CaptureBudget::Reservation held;
};

// Runs argv[0] (a path, not looked up on PATH) with exactly argv, inheriting
// the environment and working directory. Its standard input is /dev/null and
// it runs in a session and process group of its own, so it never reads or
// changes the terminal the program was started from. Its standard output is
// captured, within what `budget` grants it, its standard error drained and
// dropped. Past the time limit (counted from its start) or a bound of the
// budget its whole group is killed with SIGKILL at once. When it ends by
// itself, what is left of its group is killed too, and what it wrote is
// read from its pipes without waiting for another process that holds them
// open. On every way out, exceptions included, the child has been reaped and
// no process of its group is left (one that it started in a session of its
// own has left the group, and is out of reach). Safe to call from several
// threads at once.
DecoderRun run_decoder(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                       CaptureBudget& budget = default_capture_budget());

// Kills the running decoders' groups (audio::kill_running_decoders) before
// the program ends by exit() or by
// a signal that ends it (hang-up, interrupt, quit, terminate) and that it
// does not ignore or handle otherwise. Called once by the engine's load.
void end_decoders_with_the_program();

} // namespace audio::detail
