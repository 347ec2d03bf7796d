// The memory that the decoders' captured output may take: one budget that
// every capture running at once draws from, and a bound for each stream.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace audio::detail {

// Linux overcommits memory and kills a process that outgrows it instead of
// failing an allocation, so the bound on what the captures hold has to be
// ours, and it has to hold for all of them together: every scan may run a
// decoder at once.
class CaptureBudget {
public:
    // What a WAV stream's 32-bit sizes can describe.
    static constexpr std::size_t STREAM_LIMIT = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::uint64_t{1} << 32, std::numeric_limits<std::size_t>::max()));

    // total: bytes for all captures at once; per_stream: bytes for one.
    explicit CaptureBudget(std::size_t total, std::size_t per_stream = STREAM_LIMIT)
        : total_(total), per_stream_(per_stream)
    {
    }
    CaptureBudget(const CaptureBudget&) = delete;
    CaptureBudget& operator=(const CaptureBudget&) = delete;

    std::size_t total() const { return total_; }
    std::size_t per_stream() const { return per_stream_; }
    // Bytes held by all captures now.
    std::size_t in_use() const { return used_.load(); }

    // One capture's share: the bytes it holds, counted against the budget
    // until the reservation goes. An empty one (no budget) grants nothing.
    class Reservation {
    public:
        Reservation() = default;
        explicit Reservation(CaptureBudget& budget) : budget_(&budget) {}
        Reservation(Reservation&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), held_(std::exchange(other.held_, 0))
        {
        }
        Reservation& operator=(Reservation&& other) noexcept
        {
            if (this != &other) {
                release();
                budget_ = std::exchange(other.budget_, nullptr);
                held_ = std::exchange(other.held_, 0);
            }
            return *this;
        }
        ~Reservation() { release(); }

        // Takes up to n more bytes: as many as both the stream's bound and
        // what the other captures leave of the budget allow. Returns how many.
        std::size_t take_up_to(std::size_t n);
        // Returns n of the bytes taken (at most those held).
        void give_back(std::size_t n);
        std::size_t held() const { return held_; }
        void release() { give_back(held_); }

    private:
        CaptureBudget* budget_ = nullptr;
        std::size_t held_ = 0;
    };

private:
    std::size_t total_;
    std::size_t per_stream_;
    std::atomic<std::size_t> used_{0};
};

// The program's one budget: half of the smaller of the machine's physical
// memory and the memory limit of the program's cgroup, read once.
CaptureBudget& default_capture_budget();

// That total from what the system reports; with neither known, one
// stream's bound.
std::size_t program_capture_total(std::optional<std::uint64_t> physical, std::optional<std::uint64_t> cgroup_limit);

} // namespace audio::detail
