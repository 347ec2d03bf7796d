/*
 * Keeps a byte stream in equal chunks, with size_ marking where the held bytes end. Appending and
 * zero-filling a gap both take room from spare() and then commit() what they wrote there.
 */
#include "engine/detail/chunked_buffer.h"

#include <cstring>

namespace audio::detail {

// At least 1: the size is a divisor in for_each_piece, and empty chunks would keep append()
// looping.
ChunkedBuffer::ChunkedBuffer(std::size_t chunk_size) : chunk_size_(std::max<std::size_t>(chunk_size, 1)) {}

std::span<std::byte> ChunkedBuffer::spare()
{
    // Also true while nothing is held (0 == 0), so back() below has a chunk.
    if (size_ == chunks_.size() * chunk_size_)
        chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(chunk_size_));
    const std::size_t used = size_ - (chunks_.size() - 1) * chunk_size_;
    return {chunks_.back().get() + used, chunk_size_ - used};
}

void ChunkedBuffer::commit(std::size_t n)
{
    // n must not exceed the room that spare() last gave.
    size_ += n;
}

void ChunkedBuffer::append(const void* data, std::size_t n)
{
    const auto* bytes = static_cast<const std::byte*>(data);
    while (n > 0) {
        const auto room = spare();
        const std::size_t k = std::min(room.size(), n);
        std::memcpy(room.data(), bytes, k);
        commit(k);
        bytes += k;
        n -= k;
    }
}

std::size_t ChunkedBuffer::read_at(std::size_t pos, void* dst, std::size_t n) const
{
    if (pos >= size_)
        return 0;
    n = std::min(n, size_ - pos);
    auto* out = static_cast<std::byte*>(dst);
    for_each_piece(pos, n,
                   [&](std::byte* piece, std::size_t done, std::size_t k) { std::memcpy(out + done, piece, k); });
    return n;
}

void ChunkedBuffer::write_at(std::size_t pos, const void* src, std::size_t n)
{
    while (size_ < pos) {
        const auto room = spare();
        const std::size_t k = std::min(room.size(), pos - size_);
        std::memset(room.data(), 0, k);
        commit(k);
    }
    const auto* in = static_cast<const std::byte*>(src);
    // The loop has brought size_ to at least pos, so this cannot wrap. With 10 bytes held, 5
    // written at 8 overwrite 2 and append 3.
    const std::size_t inside = std::min(n, size_ - pos);
    for_each_piece(pos, inside,
                   [&](std::byte* piece, std::size_t done, std::size_t k) { std::memcpy(piece, in + done, k); });
    append(in + inside, n - inside);
}

} // namespace audio::detail
