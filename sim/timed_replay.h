// Replay of a far end's timed changes by the board's own steps (the
// framer's scans, the DTMF detector's polls), so that each change lasts as
// many steps as the far end held it however late the frame or the step
// comes. One Timed holds one circuit's changes of one kind; the caller
// counts the steps and holds the lock.
//
// A change comes in at the step its send time gives against the first
// change of its run (rounded to whole steps of Params::step_us). A run
// starts with the first change and with one that comes more than `delay`
// steps after its step (the line was steady); its first change is taken
// `delay` steps on, which leaves that much room for a far end or a delivery
// running late. One late by less is taken at the next step. When the steps
// run slower than the far end's clock the changes come early and wait; a
// value held longer than `keep` steps while none waits is cut to that (but
// never below `delay` steps from now) so the lag stays bounded, and a new
// run starts. At most `max_pending` wait; more are dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace sim {

class TimedReplay {
public:
    struct Params {
        uint32_t step_us;
        uint64_t delay;
        uint64_t keep;
        size_t max_pending;
    };

    // A change sent at sent_us (the far end's clock, wrapping at 2^32), with
    // `step` steps taken so far. False when it is dropped (the queue is full).
    bool change(const Params& p, uint8_t value, uint32_t sent_us, uint64_t step) {
        if (pending_.size() >= p.max_pending) return false;
        bool fresh = !run_;
        uint64_t at_step = step + p.delay;
        if (!fresh) {
            // The clock wraps: the difference is taken modulo 2^32; a change
            // stamped before the one before it comes right after it.
            const auto dt = static_cast<int32_t>(sent_us - run_sent_);
            const uint64_t at = run_step_ + (dt > 0 ? (static_cast<uint64_t>(dt) + p.step_us / 2) / p.step_us : 0);
            const uint64_t keep = last_step_ + p.keep;
            if (at + p.delay <= step) {
                fresh = true;  // the line was steady
            } else if (pending_.empty() && at > step + 2 * p.delay && at > keep) {
                fresh = true;  // the steps fell behind: a long steady value takes it back
                at_step = std::max(keep, at_step);
            } else {
                at_step = std::max({at, step + 1, last_step_});
            }
        }
        if (fresh) {
            run_ = true;
            run_sent_ = sent_us;
            run_step_ = at_step;
        }
        last_step_ = at_step;
        pending_.push_back({value, at_step});
        return true;
    }

    // At step `step`: hands each change due by then to fn(value), in order.
    template <class Fn>
    void take(uint64_t step, Fn&& fn) {
        for (; !pending_.empty() && pending_.front().step <= step; pending_.pop_front()) fn(pending_.front().value);
    }

    // Drops what waits and ends the run (a plain change, the peer gone).
    void clear() {
        pending_.clear();
        run_ = false;
    }
    size_t waiting() const { return pending_.size(); }

private:
    struct Pending {
        uint8_t value;
        uint64_t step;  // the step that takes it first
    };
    std::deque<Pending> pending_;
    bool run_ = false;  // a run is on: the fields below hold
    uint32_t run_sent_ = 0;  // the run's first change
    uint64_t run_step_ = 0;
    uint64_t last_step_ = 0;  // the last change's step
};

}  // namespace sim
