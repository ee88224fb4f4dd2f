// The one stop poller of a call's work: every thread that does a share of a
// call counts its work and asks the call's stop check once every so much of
// it, and a stop seen by one thread ends the others' shares at their next
// count. Work is counted in pairs of a pair pass (doubles, since a batch of
// the largest calls holds more than 2^63 pairs), or in rows by the light
// passes over a batch's rows.
#ifndef KALVEX_STOP_POLL_H
#define KALVEX_STOP_POLL_H

#include <atomic>

namespace kalvex {

// Asked now and then during a call, from any of the call's threads (so it
// must be safe to call concurrently): true abandons the call. The kernel's
// public header declares the same type.
using StopCheck = bool (*)(void* context);

// Pairs of work between two polls: well under a millisecond of the tabled
// walk, a few of the direct one. The light passes over a batch's rows
// (checking, reading and ordering them) count rows instead: at worst a
// cache miss or a page's first touch a row, which keeps a poll within a
// millisecond or two.
enum : int { STOP_POLL_PAIRS = 1 << 15, STOP_POLL_PAIRS_DIRECT = 1 << 13, STOP_POLL_ROWS = 1 << 13 };

class StopPoll {
public:
    // Polls `stop` once every `every` pairs; `shared`, if given, is the flag
    // by which the threads of one call tell each other of a stop.
    StopPoll(StopCheck stop, void* context, double every, std::atomic<bool>* shared = nullptr)
        : stop_(stop), context_(context), interval_(every), due_(every), shared_(shared)
    {
    }

    // Counts `pairs` more pairs of work; true when this call is to stop: a
    // poll fell due and said stop, or another thread saw a stop.
    bool after(double pairs)
    {
        if (shared_ && shared_->load(std::memory_order_relaxed))
            return true;
        if (!stop_)
            return false;
        due_ -= pairs;
        if (due_ > 0)
            return false;
        due_ = interval_;
        if (!stop_(context_))
            return false;
        if (shared_)
            shared_->store(true, std::memory_order_relaxed);
        return true;
    }

private:
    StopCheck stop_;
    void* context_;
    double interval_;
    double due_;  // pairs left before the next poll
    std::atomic<bool>* shared_;
};

}  // namespace kalvex

#endif
