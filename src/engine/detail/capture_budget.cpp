/*
 * Counts captured bytes in one shared atomic, so reservations on several threads need no lock; a
 * grant may fall short of the request, even to zero.
 */
#include "engine/detail/capture_budget.h"

#include "engine/detail/memory_limit.h"

#include <type_traits>

namespace audio::detail {

std::size_t CaptureBudget::Reservation::take_up_to(std::size_t n)
{
    if (budget_ == nullptr)
        return 0;
    // The inner min stops the subtraction from wrapping: with a bound of 100 and 90 held, a
    // request for 64 becomes 10.
    n = std::min(n, budget_->per_stream_ - std::min(held_, budget_->per_stream_));
    std::size_t used = budget_->used_.load();
    std::size_t k = 0;
    // A failed exchange reloads used, so the grant is worked out again and cannot overshoot the
    // total.
    do {
        k = std::min(n, budget_->total_ - std::min(used, budget_->total_));
    } while (k > 0 && !budget_->used_.compare_exchange_weak(used, used + k));
    held_ += k;
    return k;
}

void CaptureBudget::Reservation::give_back(std::size_t n)
{
    n = std::min(n, held_);
    if (budget_ == nullptr || n == 0)
        return;
    budget_->used_.fetch_sub(n);
    held_ -= n;
}

std::size_t program_capture_total(std::optional<std::uint64_t> physical, std::optional<std::uint64_t> cgroup_limit)
{
    std::optional<std::uint64_t> memory = physical;
    if (cgroup_limit && (!memory || *cgroup_limit < *memory))
        memory = cgroup_limit;
    if (!memory)
        return CaptureBudget::STREAM_LIMIT;
    // Clamped because size_t may be narrower than 64 bits, and the cast would then drop the high
    // bits.
    return static_cast<std::size_t>(std::min<std::uint64_t>(*memory / 2, std::numeric_limits<std::size_t>::max()));
}

// Scan threads may still hold shares of it while the program ends.
static_assert(std::is_trivially_destructible_v<CaptureBudget>);

CaptureBudget& default_capture_budget()
{
    static CaptureBudget budget(program_capture_total(physical_memory(), own_cgroup_memory_limit()));
    return budget;
}

} // namespace audio::detail
