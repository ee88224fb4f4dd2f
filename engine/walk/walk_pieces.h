// Internal to the engine: what the tabled walks (of the values, and with
// partials) share about how their work is cut and handed out: the pieces of
// the table fill, the observations a worker takes at a time, and the fill
// that a part's threads share.
#ifndef KALVEX_WALK_PIECES_H
#define KALVEX_WALK_PIECES_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "stop_poll.h"
#include "tabled_walk.h"
#include "threads.h"

namespace kalvex {
namespace walk_pieces {

// Observations a worker takes at a time: a multiple of the widest lane group
// with about STOP_POLL_PAIRS pairs, so that the stop check is polled that
// often and the shorter passes of later observations come in larger pieces;
// at least the groups a range evaluates side by side (RANGE_GROUPS of four).
constexpr std::int32_t WIDEST_GROUP = 8;
constexpr std::int32_t MIN_CHUNK = 32;
constexpr std::int32_t MAX_CHUNK = 256;
// Lags of a piece of the table fill.
constexpr std::int64_t TABLE_CHUNK = 256;
// Set in a fill's counter once a thread stopped during that fill.
constexpr std::uint32_t FILL_STOPPED = 1u << 31;

inline std::int32_t chunk_length(std::int32_t N, std::int32_t i)
{
    std::int64_t len = STOP_POLL_PAIRS / (N - i) / WIDEST_GROUP * WIDEST_GROUP;
    len = std::max<std::int64_t>(MIN_CHUNK, std::min<std::int64_t>(len, MAX_CHUNK));
    return static_cast<std::int32_t>(std::min<std::int64_t>(len, N - i));
}

// Observations of one range of the split calls between two polls.
inline std::int32_t range_chunk(std::int32_t N, std::int32_t i)
{
    const std::int64_t len = STOP_POLL_PAIRS / std::max<std::int64_t>(1, N - i);
    return static_cast<std::int32_t>(std::max<std::int64_t>(8, len));
}

// Allocates without throwing (a new-handler may still throw); null on failure.
inline void* allocate(std::size_t bytes)
{
    try {
        return ::operator new(bytes, std::nothrow);
    } catch (...) {
        return nullptr;
    }
}

// Pieces of the values' table fill: piece c holds the lags k in [c, c+1)
// TABLE_CHUNK (within 0 .. N) and the later observations j = k - 1 of
// them, whose fill reads the lag tables at j + 1, so a piece needs no
// other; then the power terms of those observations.
inline std::int64_t table_pieces(std::int32_t N)
{
    return (static_cast<std::int64_t>(N) + TABLE_CHUNK) / TABLE_CHUNK;
}

inline void fill_value_piece(PairTables& t, const ParameterFactors& pf, const LaneKernels& unit,
                             std::int64_t c)
{
    const std::int64_t N = t.N;
    const std::int64_t kb = c * TABLE_CHUNK, ke = std::min(kb + TABLE_CHUNK, N + 1);
    fill_lag_tables(t, pf, kb, ke, unit);
    const std::int32_t jb = static_cast<std::int32_t>(std::max<std::int64_t>(kb - 1, 0));
    const std::int32_t je = static_cast<std::int32_t>(std::min(ke - 1, N));
    fill_later_tables(t, pf, jb, je, unit);
    fill_power_terms(t, pf, jb, je, unit);
}

// A fill of `pieces` pieces shared by a part's threads: each claims pieces
// from `next` and counts those done in `filled`, then waits for the others'.
// A thread whose poll (stopped shared by the part) says stop marks `filled`
// so that none waits for it. False when the fill was stopped.
template <class Fill>
bool shared_fill(std::int64_t pieces, std::atomic<std::int64_t>& next,
                 std::atomic<std::uint32_t>& filled, StopCheck stop, void* stop_context,
                 std::atomic<bool>* stopped, Fill fill)
{
    const std::uint32_t count = static_cast<std::uint32_t>(pieces);
    StopPoll poll(stop, stop_context, 1, stopped);  // each piece is a poll
    for (;;) {
        const std::int64_t c = next.fetch_add(1, std::memory_order_relaxed);
        if (c >= pieces)
            break;
        fill(c);
        if (poll.after(1)) {
            filled.fetch_or(FILL_STOPPED, std::memory_order_acq_rel);
            wake_word(filled);
            return false;
        }
        if (filled.fetch_add(1, std::memory_order_acq_rel) + 1 == count)
            wake_word(filled);
    }
    std::uint32_t f = filled.load(std::memory_order_acquire);
    while (f != count && !(f & FILL_STOPPED))
        f = wait_for_change(filled, f);
    return !(f & FILL_STOPPED);
}

}  // namespace walk_pieces
}  // namespace kalvex

#endif
