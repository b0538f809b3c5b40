// The members of a segmented archive coded or decoded on threads of one
// process: at most `atOnce` members run at the same time, each on a thread
// of a small pool, while the calling thread (the coordinator) starts them
// in order, gathers what each gives back and decides what follows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <new>

#include "platform/failure.h"
#include "platform/platform.h"

namespace zerva {

struct MemberJobs {
    uint32_t count = 0;   // jobs 0 to count - 1
    uint32_t atOnce = 1;  // jobs running at the same time, at least 1
    // Coordinator: whether job k may start now (when unset, always); it
    // must say yes when no job is running.
    std::function<bool(uint32_t)> mayStart;
    // Coordinator, just before job k starts (open what it needs).  A
    // failure stops the run.
    std::function<Outcome(uint32_t)> prepare;
    // A pool thread: does job k.  `stopping` turns true when the run stops
    // early; a job looks at it between its steps and may end at once (what
    // it gives back is then not looked at).
    std::function<Outcome(uint32_t k, const std::atomic<bool>& stopping)> work;
    // Coordinator, once job k has ended, with what it gave back; jobs end
    // in any order.  A failure returned stops the run.
    std::function<Outcome(uint32_t k, Outcome result)> finished;
    // Coordinator, while jobs run: before it waits for one to end, and
    // every `waitingInterval` while it waits, with the number running
    // (when unset, it only waits).
    std::function<void(uint32_t running)> waiting;
    std::chrono::milliseconds waitingInterval{100};
};

// Runs the jobs and returns once every job started has ended: no failure
// when every job was finished, otherwise the one that stopped the run (no
// job starts after it, and those running are told to stop).
Outcome runMemberJobs(const MemberJobs& jobs);

// The failure of member `number` (from 1) that ran out of memory.
Failure memberOutOfMemory(uint32_t number);

// Runs `body` (which returns an Outcome) for member `number`: memory that
// cannot be had there (a StreamFailure or std::bad_alloc) becomes that
// member's failure, "segment K: out of memory".
template <typename Body>
Outcome guardedMember(uint32_t number, Body&& body) {
    try {
        return body();
    } catch (const StreamFailure&) {
        return memberOutOfMemory(number);
    } catch (const std::bad_alloc&) {
        return memberOutOfMemory(number);
    }
}

}  // namespace zerva
