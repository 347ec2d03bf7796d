// The external decoder as a child process: started without a shell, both of
// its output pipes drained at once, its standard output kept in memory.
#pragma once

#include "chunked_buffer.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace audio::detail {

// At most this many captured bytes: what a WAV stream's 32-bit sizes can
// describe (4 GiB), and no more than half of the machine's physical memory.
// Linux overcommits memory and kills a process that outgrows it instead of
// failing an allocation, so the bound has to be ours.
std::size_t default_capture_cap();

// Runs argv[0] (a path, not looked up on PATH) with exactly argv, inheriting
// the environment and working directory. Its standard input is /dev/null and
// it runs in a session and process group of its own, so it never reads or
// changes the terminal the program was started from. Its standard output is
// captured, its standard error drained and dropped. Returns the output when
// it exits with status 0 within `limit` of its start, having written at most
// `capture_cap` bytes; otherwise (failed start, other status, a signal, the
// limit passed, the cap passed) nullopt. Past the limit or the cap its whole
// group is killed with SIGKILL at once. When it ends by itself, what is left
// of its group is killed too, and its pipes are read to their end. On every
// way out, exceptions included, the child has been reaped and no process of
// its group is left. Safe to call from several threads at once.
std::optional<ChunkedBuffer> run_decoder(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds limit,
                                         std::size_t capture_cap = default_capture_cap());

// Kills the running decoders' groups (audio::kill_running_decoders) before
// the program ends by exit() or by
// a signal that ends it (hang-up, interrupt, quit, terminate) and that it
// does not ignore or handle otherwise. Called once by the engine's load.
void end_decoders_with_the_program();

} // namespace audio::detail
