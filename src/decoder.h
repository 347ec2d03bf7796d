// The external decoder as a child process: started without a shell, both of
// its output pipes drained at once, its standard output kept in memory.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace audio::detail {

// Bytes held in equal chunks: growing it never moves or copies what it
// already holds, and a pipe reads straight into its free tail. Ten minutes of
// decoded stereo is some 200 MB, so one contiguous array would be copied
// again and again as it doubled.
class ChunkedBuffer {
public:
    static constexpr std::size_t DEFAULT_CHUNK = std::size_t{1} << 20;

    explicit ChunkedBuffer(std::size_t chunk_size = DEFAULT_CHUNK);

    std::size_t size() const { return size_; }

    // The free room at the end of the last chunk, a new chunk when it is
    // full; commit() then counts the bytes written there.
    std::span<std::byte> spare();
    void commit(std::size_t n);

    void append(const void* data, std::size_t n);
    // Copies up to n bytes from pos on; fewer, or none, past the end.
    std::size_t read_at(std::size_t pos, void* dst, std::size_t n) const;
    // Stores n bytes at pos, growing the buffer (with zeros up to pos) when
    // they reach past its end.
    void write_at(std::size_t pos, const void* src, std::size_t n);

private:
    // Calls visit(piece, done, k) for each run of k held bytes from pos + done
    // on that lies within one chunk, for n bytes in all.
    template <class Visit>
    void for_each_piece(std::size_t pos, std::size_t n, Visit&& visit) const
    {
        for (std::size_t done = 0; done < n;) {
            const std::size_t at = pos + done;
            const std::size_t offset = at % chunk_size_;
            const std::size_t k = std::min(chunk_size_ - offset, n - done);
            visit(chunks_[at / chunk_size_].get() + offset, done, k);
            done += k;
        }
    }

    std::size_t chunk_size_;
    std::size_t size_ = 0;
    std::vector<std::unique_ptr<std::byte[]>> chunks_;
};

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
