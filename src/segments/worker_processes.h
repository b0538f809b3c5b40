// Jobs run in worker processes, a fixed number at a time: each member of a
// segmented archive is coded by a process of its own, so that it starts
// from fresh coding state and the state of one never touches another's.
// A simple work queue: jobs start in order as earlier ones end.
#pragma once

#include <cstdint>
#include <functional>

namespace zerva {

struct WorkerJobs {
    uint32_t count = 0;   // jobs 0 to count - 1
    uint32_t atOnce = 1;  // processes running at the same time, at least 1
    // In the parent: whether job k may start now (when unset, always); it
    // must say yes when no job is running.
    std::function<bool(uint32_t)> mayStart;
    // In the parent, just before job k's process starts (open what it needs).
    std::function<void(uint32_t)> prepare;
    // In job k's process: does the job and returns its exit status.
    std::function<int(uint32_t)> work;
    // In the parent, after job k's process has ended: `succeeded` when it
    // exited with status 0.  Jobs end in any order.
    std::function<void(uint32_t, bool succeeded)> finished;
    // The process's standard output during job k, when set (a descriptor
    // from prepare; otherwise /dev/null).
    std::function<int(uint32_t)> standardOutput;
    // True: the process makes no files of its own, and a signal ends it
    // without a look at the files in work, which are the parent's.
    bool makesNoFiles = false;
};

// A fatal error in a worker ends it at once (_exit), without the exit
// handlers, which would remove the parent's files in work: the parent,
// which sees the worker fail, decides what becomes of them.
// Runs every job and returns when the last has ended.  A process that
// cannot be started ends the run (fatal error).
void runWorkerJobs(const WorkerJobs& jobs);

// Called in the parent, when set, for every worker that did not exit with
// status 0 (`status` as waitpid gives it), before the job's `finished`: the
// fuzz targets turn a worker that crashed or ended as a failed run into a
// finding.  nullptr clears it.
using WorkerFailureHook = void (*)(int status);
void setWorkerFailureHook(WorkerFailureHook hook);

}  // namespace zerva
