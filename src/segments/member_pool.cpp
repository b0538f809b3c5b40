// The pool of member threads: a queue of jobs started, a queue of jobs
// ended, and the coordinator's loop between them.
#include "segments/member_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zerva {

namespace {

// Runs numbered jobs on a small set of threads while the calling thread keeps the decisions to
// itself. A number goes into the started queue, a pool thread takes it and does the work without
// the lock, and the result comes back through the ended queue to the caller, which passes it to
// finished and starts more. The caller alone counts the running jobs and sets stopping; after a
// failure it goes on gathering ended jobs until none runs. Leaving the inner scope joins the
// threads, so the queues must outlive them.
struct EndedJob {
    uint32_t k;
    Outcome result;
};

// What the coordinator and the pool threads share, under `lock`.
struct PoolQueues {
    std::mutex lock;
    std::condition_variable jobStarted;
    std::condition_variable jobEnded;
    std::deque<uint32_t> started;
    std::deque<EndedJob> ended;
    bool closing = false;
    // Atomic because jobs read it while they work, without the lock.
    std::atomic<bool> stopping{false};
};

Failure uncaughtFailure(uint32_t k, const char* what) {
    return failureOf("segment job %u: %s\n", k + 1, what);
}

Outcome runOneJob(const MemberJobs& jobs, uint32_t k, const std::atomic<bool>& stopping) {
    // An exception leaving a thread's function would end the process, so it becomes the job's
    // result.
    try {
        return jobs.work(k, stopping);
    } catch (const StreamFailure& failure) {
        return uncaughtFailure(k, failure.message.c_str());
    } catch (const std::exception& exception) {
        return uncaughtFailure(k, exception.what());
    }
}

void serveJobs(const MemberJobs& jobs, PoolQueues& queues) {
    for (;;) {
        uint32_t k = 0;
        {
            std::unique_lock<std::mutex> held(queues.lock);
            queues.jobStarted.wait(held, [&] { return queues.closing || !queues.started.empty(); });
            // An empty queue after the wait means closing; jobs still queued are served first.
            if (queues.started.empty()) return;
            k = queues.started.front();
            queues.started.pop_front();
        }
        Outcome result = runOneJob(jobs, k, queues.stopping);
        {
            std::lock_guard<std::mutex> held(queues.lock);
            queues.ended.push_back({k, std::move(result)});
        }
        queues.jobEnded.notify_one();
    }
}

// The pool threads, closed and joined when it goes.
class PoolThreads {
public:
    explicit PoolThreads(PoolQueues& queues) : queues_(queues) {}
    ~PoolThreads() {
        {
            std::lock_guard<std::mutex> held(queues_.lock);
            // Set under the lock, or a thread that has just tested the condition but does not yet
            // sleep could miss the wake-up, and the join would hang.
            queues_.closing = true;
        }
        queues_.jobStarted.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    PoolThreads(const PoolThreads&) = delete;
    PoolThreads& operator=(const PoolThreads&) = delete;

    // False, with errno set, when not one thread could be started; fewer
    // threads than asked for run the jobs all the same.
    bool start(const MemberJobs& jobs, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            try {
                threads_.emplace_back(serveJobs, std::cref(jobs), std::ref(queues_));
            } catch (const std::system_error& error) {
                errno = error.code().value();
                break;
            }
        }
        return !threads_.empty();
    }

private:
    PoolQueues& queues_;
    std::vector<std::thread> threads_;
};

// The next job to end, the coordinator's waiting step run meanwhile.
EndedJob nextEndedJob(const MemberJobs& jobs, PoolQueues& queues, uint32_t running) {
    const auto anyEnded = [&] { return !queues.ended.empty(); };
    std::unique_lock<std::mutex> held(queues.lock);
    while (jobs.waiting && !anyEnded()) {
        // Released so that jobs can hand in their results while the step runs.
        held.unlock();
        jobs.waiting(running);
        held.lock();
        queues.jobEnded.wait_for(held, jobs.waitingInterval, anyEnded);
    }
    queues.jobEnded.wait(held, anyEnded);
    EndedJob ended = std::move(queues.ended.front());
    queues.ended.pop_front();
    return ended;
}

}  // namespace

Failure memberOutOfMemory(uint32_t number) { return failureOf("segment %u: out of memory\n", number); }

Outcome runMemberJobs(const MemberJobs& jobs) {
    if (jobs.count == 0) return std::nullopt;
    // A request for 0 gives 1 thread; 8 for 3 jobs gives 3.
    const uint32_t atOnce = std::min(std::max(jobs.atOnce, 1u), jobs.count);
    PoolQueues queues;
    Outcome stoppedBy;
    {
        PoolThreads threads(queues);
        if (!threads.start(jobs, atOnce)) return systemFailureOf("a thread for the segments");
        const auto stop = [&](Failure failure) {
            if (!stoppedBy) stoppedBy = std::move(failure);
            queues.stopping = true;
        };
        uint32_t next = 0, running = 0;
        for (;;) {
            // If mayStart refused with nothing running, the loop would end below with jobs never
            // done and no failure.
            while (!queues.stopping && next < jobs.count && running < atOnce && (!jobs.mayStart || jobs.mayStart(next))) {
                if (jobs.prepare) {
                    if (Outcome failure = jobs.prepare(next)) {
                        stop(std::move(*failure));
                        // This job was neither queued nor counted; those already running are still
                        // waited for below.
                        break;
                    }
                }
                {
                    std::lock_guard<std::mutex> held(queues.lock);
                    queues.started.push_back(next++);
                }
                ++running;
                queues.jobStarted.notify_one();
            }
            if (running == 0) break;
            EndedJob ended = nextEndedJob(jobs, queues, running);
            --running;
            // The result is dropped, but the job had to be gathered for the count to reach 0.
            if (queues.stopping) continue;
            if (Outcome failure = jobs.finished(ended.k, std::move(ended.result))) stop(std::move(*failure));
        }
    }
    return stoppedBy;
}

}  // namespace zerva
