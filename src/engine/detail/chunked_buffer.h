// The decoder's capture buffer: its standard output held in memory as it
// arrives, however long it grows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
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

} // namespace audio::detail
